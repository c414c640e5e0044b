// SPDX-License-Identifier: MIT
#include "single_instance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QStandardPaths>

namespace {

const QString k_object_path = QStringLiteral("/");

// Long enough for a window busy with a large list to answer; a copy that
// does not answer at all still holds the name, so this one ends anyway.
constexpr int k_activate_wait_ms = 5000;

} // namespace

single_instance::single_instance()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        another_runs_ = !take_bus_name();
    else
        another_runs_ = !take_lock_file();
}

single_instance::~single_instance() = default;

bool single_instance::take_bus_name()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString name = QString::fromLatin1(k_bus_name);
    // Before the name, so a copy that finds the name finds the object behind it.
    bus.registerObject(k_object_path, this, QDBusConnection::ExportScriptableSlots);
    if (bus.registerService(name))
        return true;
    bus.unregisterObject(k_object_path);
    QDBusMessage call = QDBusMessage::createMethodCall(name, k_object_path, QString::fromLatin1(k_bus_name),
                                                       QStringLiteral("Activate"));
    handed_over_ = bus.call(call, QDBus::Block, k_activate_wait_ms).type() == QDBusMessage::ReplyMessage;
    return false;
}

bool single_instance::take_lock_file()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    lock_ = std::make_unique<QLockFile>(folder + QStringLiteral("/varnelto-downloader.lock"));
    // A copy that ended without letting go (killed) left a lock its process
    // no longer holds, which QLockFile takes over.
    return lock_->tryLock(0);
}

void single_instance::Activate()
{
    emit activation_requested();
}
