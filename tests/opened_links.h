// SPDX-License-Identifier: MIT
#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

// Takes the place of the desktop for opening folders while it lives: the
// links the window asks to open land in `links`.
class opened_links : public QObject {
    Q_OBJECT

public:
    opened_links() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~opened_links() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    QList<QUrl> links;

public slots:
    void open(const QUrl& link) { links.append(link); }
};
