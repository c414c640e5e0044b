// SPDX-License-Identifier: MIT
#include "desktop_notice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

namespace {

// Sends notifications over the session bus and turns a press of their folder action into
// folder_wanted. show() sends the Notify call without blocking; once the reply brings the
// notification's id, the folder is kept under it in folders_. on_action looks the folder up by
// that id, and on_closed drops the entry.
const QString k_service = QStringLiteral("org.freedesktop.Notifications");
const QString k_object = QStringLiteral("/org/freedesktop/Notifications");
const QString k_interface = QStringLiteral("org.freedesktop.Notifications");
const QString k_open_folder = QStringLiteral("open-folder");

} // namespace

desktop_notice::desktop_notice(QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // SLOT signatures are matched at run time, so renaming a slot or changing its parameters still
    // compiles but breaks the connection.
    bus.connect(k_service, k_object, k_interface, QStringLiteral("ActionInvoked"), this,
                SLOT(on_action(uint, QString)));
    bus.connect(k_service, k_object, k_interface, QStringLiteral("NotificationClosed"), this,
                SLOT(on_closed(uint, uint)));
}

void desktop_notice::show(const QString& summary, const QString& body, const QString& folder)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(k_service, k_object, k_interface, QStringLiteral("Notify"));
    QStringList actions;
    if (!folder.isEmpty())
        actions << k_open_folder << QStringLiteral("打开文件夹");
    // The desktop entry, and the icon, which bears the entry's name.
    const QString desktop_id = QGuiApplication::desktopFileName();
    const QVariantMap hints{{QStringLiteral("desktop-entry"), desktop_id}};
    // Notify fixes the order and types of these arguments: 0u, which must stay unsigned, asks for
    // a new notification instead of replacing one, and -1 leaves the display time to the service.
    call << QStringLiteral("Varnelto音频下载器") << 0u << desktop_id << summary << body
         << actions << hints << -1;
    // Without a service the call fails quietly; the window has asked for
    // attention anyway.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, folder] {
        const QDBusPendingReply<uint> reply = *watcher;
        if (!reply.isError() && !folder.isEmpty())
            folders_.insert(reply.value(), folder);
        watcher->deleteLater();
    });
}

void desktop_notice::on_action(uint id, const QString& action)
{
    // The service may also signal about other programs' notifications; an id without an entry here
    // is ignored.
    const auto found = folders_.constFind(id);
    if (found == folders_.constEnd() || action != k_open_folder)
        return;
    emit folder_wanted(*found);
}

void desktop_notice::on_closed(uint id, uint)
{
    folders_.remove(id);
}
