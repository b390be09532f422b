#include "DesktopNotification.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QVariantMap>

namespace vorlen::DesktopNotification {

namespace {

const QString notifications = QStringLiteral("org.freedesktop.Notifications");
const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");

bool hasService(const QDBusConnection& bus, const QString& name)
{
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(name);
}

} // namespace

bool show(const QString& summary, const QString& body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A server that is installed but not running yet is started by the bus for this call.
    if (!bus.isConnected() || !bus.interface() ||
        !(hasService(bus, notifications) ||
          bus.interface()->activatableServiceNames().value().contains(notifications)))
        return false;
    QDBusMessage notify = QDBusMessage::createMethodCall(
        notifications, QStringLiteral("/org/freedesktop/Notifications"), notifications,
        QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the
    // server's default).
    notify << QStringLiteral("Vorlen") << 0u << QStringLiteral("vorlen") << summary << body
           << QStringList() << QVariantMap() << -1;
    return bus.send(notify);
}

bool statusNotifierHostPresent()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!hasService(bus, watcher))
        return false;
    QDBusInterface watcherObject(watcher, QStringLiteral("/StatusNotifierWatcher"), watcher, bus);
    return watcherObject.property("IsStatusNotifierHostRegistered").toBool();
}

} // namespace vorlen::DesktopNotification
