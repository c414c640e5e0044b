// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

// Notifications on the desktop through the freedesktop notification service
// on the session bus. Without a session bus or a notification service
// nothing is shown and nothing fails; nothing ever waits for the service.
class desktop_notice : public QObject {
    Q_OBJECT

public:
    explicit desktop_notice(QObject* parent = nullptr);

    // Shows `summary` over `body`; with an 打开文件夹 action when `folder`
    // is not empty.
    void show(const QString& summary, const QString& body, const QString& folder);

signals:
    // The user chose 打开文件夹 on a notification.
    void folder_wanted(const QString& folder);

private slots:
    void on_action(uint id, const QString& action);
    void on_closed(uint id, uint reason);

private:
    // The folder of each notification shown that has the action.
    QHash<uint, QString> folders_;
};
