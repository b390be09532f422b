#include "SessionBus.h"

#include "common/Diagnostics.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QThread>

namespace vorlen {

const char* const SessionBus::serviceName = "io.github.vorlen.Vorlen";
const char* const SessionBus::objectPath = "/io/github/vorlen/Vorlen";

SessionBus::SessionBus(QObject* parent) : QObject(parent) {}

SessionBus::~SessionBus()
{
    if (!registered_)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QString::fromLatin1(objectPath));
    bus.unregisterService(QString::fromLatin1(serviceName));
}

bool SessionBus::registerCopy()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    if (!bus.registerObject(QString::fromLatin1(objectPath), this,
                            QDBusConnection::ExportScriptableSlots))
        return false;
    // Without queueing: a copy that is not the one listening for alarms must never take over the
    // name when the first one goes.
    if (!bus.registerService(QString::fromLatin1(serviceName))) {
        bus.unregisterObject(QString::fromLatin1(objectPath));
        return false;
    }
    registered_ = true;
    return true;
}

void SessionBus::ShowHistory()
{
    emit historyRequested();
}

void SessionBus::Quit()
{
    emit quitRequested();
}

int SessionBus::ask(Request request)
{
    const auto fail = [](const QString& why) {
        qCWarning(lcDesktop).noquote() << why;
        return 1;
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return fail(QStringLiteral("no session bus to reach the running Vorlen: %1")
                        .arg(bus.lastError().message()));
    if (!bus.interface()->isServiceRegistered(QString::fromLatin1(serviceName)))
        return fail(QStringLiteral("Vorlen is not running in this session"));
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
        QString::fromLatin1(serviceName),
        request == Request::History ? QStringLiteral("ShowHistory") : QStringLiteral("Quit"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return fail(
            QStringLiteral("the running Vorlen did not answer: %1").arg(reply.errorMessage()));
    if (request == Request::Quit) {
        // The copy lets go of its name once its port and its journal are free: from then on a
        // new copy starts (`vorlen --quit && vorlen`), also while the old one still finishes
        // with a server that does not answer.
        QDeadlineTimer deadline(10000);
        while (bus.interface()->isServiceRegistered(QString::fromLatin1(serviceName))) {
            if (deadline.hasExpired())
                return fail(QStringLiteral("the running Vorlen did not end within 10 s"));
            QThread::msleep(20);
        }
    }
    return 0;
}

} // namespace vorlen
