#include "DesktopNotification.h"

#include "gui/PlainText.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QVariantMap>

namespace vorlen::DesktopNotification {

namespace {

const QString notifications = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
// A notification server answers at once; one that does not must not hold up the window's thread.
constexpr int capabilitiesTimeoutMs = 1000;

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
    QDBusMessage notify = QDBusMessage::createMethodCall(notifications, notificationsPath,
                                                         notifications, QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the
    // server's default).
    notify << QStringLiteral("Vorlen") << 0u << QStringLiteral("vorlen") << summary
           << bodyText(body) << QStringList() << QVariantMap() << -1;
    return bus.send(notify);
}

QString bodyText(const QString& text)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return PlainText::asMarkup(text);
    const QDBusMessage ask = QDBusMessage::createMethodCall(
        notifications, notificationsPath, notifications, QStringLiteral("GetCapabilities"));
    const QDBusMessage answer = bus.call(ask, QDBus::Block, capabilitiesTimeoutMs);
    // A server that says nothing may read markup: escaped, the text is shown as written by one
    // that does, and with its entities at worst by one that does not.
    const bool readsMarkup =
        answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty() ||
        answer.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
    return readsMarkup ? PlainText::asMarkup(text) : text;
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
