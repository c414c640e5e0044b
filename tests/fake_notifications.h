// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <utility>

// A desktop's notification service, on a connection of its own to the
// session bus: records each notification and can say an action was chosen.
class fake_notifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit fake_notifications(QDBusConnection bus) : bus_(std::move(bus)) {}

    struct notification {
        QString summary;
        QString body;
        QStringList actions;
    };
    QList<notification> shown;

public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int)
    {
        shown.append({summary, body, actions});
        return static_cast<uint>(shown.size());
    }

signals:
    void ActionInvoked(uint id, const QString& action_key);

private:
    QDBusConnection bus_;
};
