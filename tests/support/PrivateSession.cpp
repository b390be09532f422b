#include "PrivateSession.h"

#include "ChildProcess.h"
#include "Wait.h"

#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

using namespace std::chrono_literals;

namespace vorlen::test {

namespace {

QString readLine(QProcess& process, std::chrono::milliseconds timeout)
{
    waitUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; },
              timeout);
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

} // namespace

PrivateSession::PrivateSession(TrayHost host)
{
    home_ = QDir::tempPath() + QStringLiteral("/vorlen-session-") +
            QUuid::createUuid().toString(QUuid::Id128).left(12);
    QDir().mkpath(home_ + QStringLiteral("/config"));
    QDir().mkpath(home_ + QStringLiteral("/cache"));

    // The X server picks a free display and tells which. It keeps its state when its last
    // client leaves: one that resets between two clients turns the next one away.
    QProcessEnvironment plain = QProcessEnvironment::systemEnvironment();
    QProcess* xvfb =
        start(QStringLiteral("Xvfb"),
              {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
               QStringLiteral("0"), QStringLiteral("1024x700x24"), QStringLiteral("-dpi"),
               QStringLiteral("96"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
               QStringLiteral("-noreset")},
              plain);
    const QString number = readLine(*xvfb, 20s);
    if (number.isEmpty()) {
        failure_ = QStringLiteral("Xvfb did not start");
        return;
    }
    display_ = QLatin1Char(':') + number;

    // Services the bus starts (Xfce's settings daemon) get this session's folders.
    QProcessEnvironment busEnvironment = plain;
    busEnvironment.insert(QStringLiteral("DISPLAY"), display_);
    busEnvironment.insert(QStringLiteral("XDG_CONFIG_HOME"), home_ + QStringLiteral("/config"));
    busEnvironment.insert(QStringLiteral("XDG_CACHE_HOME"), home_ + QStringLiteral("/cache"));
    QProcess* daemon = start(QStringLiteral("dbus-daemon"),
                             {QStringLiteral("--session"), QStringLiteral("--nofork"),
                              QStringLiteral("--print-address=1")},
                             busEnvironment);
    busAddress_ = readLine(*daemon, 10s);
    if (busAddress_.isEmpty()) {
        failure_ = QStringLiteral("dbus-daemon did not start");
        return;
    }
    busName_ = QStringLiteral("test-session-") + number;
    if (!QDBusConnection::connectToBus(busAddress_, busName_).isConnected()) {
        failure_ = QStringLiteral("cannot connect to the session bus");
        return;
    }

    // The window manager owns the screen once it has set the root window's supporting-WM
    // property. It is started a second time when it has not done so after 15 s; what it and
    // the X server said goes into the failure.
    const auto windowManagerIsUp = [&] {
        return output(QStringLiteral("xprop -root _NET_SUPPORTING_WM_CHECK"))
            .contains(QLatin1String("window id"));
    };
    QString attempts;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        QProcess* openbox =
            start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, environment());
        if (waitUntil(windowManagerIsUp, 15s)) {
            attempts.clear();
            break;
        }
        attempts +=
            QStringLiteral("attempt %1: openbox %2; xprop says: %3; ")
                .arg(attempt)
                .arg(openbox->state() == QProcess::NotRunning
                         ? QStringLiteral("exited with %1").arg(openbox->exitCode())
                         : QStringLiteral("still running"))
                .arg(output(QStringLiteral("xprop -root _NET_SUPPORTING_WM_CHECK 2>&1")).trimmed());
        openbox->kill();
        openbox->waitForFinished(3000);
    }
    if (!attempts.isEmpty()) {
        const auto logOf = [&](const char* program) {
            QFile log(home_ + QLatin1Char('/') + QLatin1String(program) + QStringLiteral(".log"));
            log.open(QIODevice::ReadOnly);
            return QString::fromLocal8Bit(log.readAll()).trimmed();
        };
        failure_ = QStringLiteral("openbox did not start on %1: %2openbox.log: %3; Xvfb.log: %4")
                       .arg(display_, attempts, logOf("openbox"), logOf("Xvfb"));
        return;
    }
    if (host != TrayHost::None && !startTrayHost(host))
        failure_ = QStringLiteral("the tray host did not start");
}

PrivateSession::~PrivateSession()
{
    if (!busName_.isEmpty())
        QDBusConnection::disconnectFromBus(busName_);
    // The last started ends first: the panel and the window manager before their display.
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
        (*it)->terminate();
        if (!(*it)->waitForFinished(3000)) {
            (*it)->kill();
            (*it)->waitForFinished(3000);
        }
    }
    // Services that the bus started for the panel (its settings daemon) end with the bus.
    QDir(home_).removeRecursively();
}

QProcess* PrivateSession::start(const QString& program, const QStringList& arguments,
                                const QProcessEnvironment& environment)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    endsWithTheTest(*process);
    process->setStandardErrorFile(home_ + QLatin1Char('/') + program + QStringLiteral(".log"),
                                  QIODevice::Append);
    process->start(program, arguments);
    process->waitForStarted(10000);
    processes_.push_back(std::move(process));
    return processes_.back().get();
}

QProcessEnvironment PrivateSession::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display_);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    return environment;
}

QDBusConnection PrivateSession::bus() const
{
    return QDBusConnection(busName_);
}

bool PrivateSession::startTrayHost(TrayHost host)
{
    if (host == TrayHost::XEmbed) {
        start(QStringLiteral("trayer"),
              {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
               QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
               QStringLiteral("--width"), QStringLiteral("200"), QStringLiteral("--heighttype"),
               QStringLiteral("pixel"), QStringLiteral("--height"), QStringLiteral("32"),
               QStringLiteral("--SetDockType"), QStringLiteral("true"),
               QStringLiteral("--transparent"), QStringLiteral("false"), QStringLiteral("--tint"),
               QStringLiteral("0x404040")},
              environment());
        return waitUntil(
            [&] {
                return output(QStringLiteral("xwininfo -root -tree"))
                    .contains(QLatin1String("\"panel\""));
            },
            10s);
    }
    if (host == TrayHost::XfcePanel) {
        QProcessEnvironment panelEnvironment = environment();
        panelEnvironment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                                home_ + QStringLiteral("/config"));
        panelEnvironment.insert(QStringLiteral("XDG_CACHE_HOME"), home_ + QStringLiteral("/cache"));
        start(QStringLiteral("xfce4-panel"), {}, panelEnvironment);
        // The panel's status tray registers itself as the host of StatusNotifierItems.
        return waitUntil(
            [&] {
                QDBusInterface watcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                       QStringLiteral("/StatusNotifierWatcher"),
                                       QStringLiteral("org.kde.StatusNotifierWatcher"), bus());
                return watcher.isValid() &&
                       watcher.property("IsStatusNotifierHostRegistered").toBool();
            },
            30s);
    }
    return true;
}

QString PrivateSession::output(const QString& command) const
{
    QProcess shell;
    shell.setProcessEnvironment(environment());
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    shell.waitForFinished(30000);
    return QString::fromLocal8Bit(shell.readAllStandardOutput());
}

QStringList PrivateSession::visibleWindowsOf(qint64 pid, const QString& title) const
{
    return output(QStringLiteral(
                      "xdotool search --all --onlyvisible --pid %1 --name '^%2$' 2>/dev/null")
                      .arg(pid)
                      .arg(QRegularExpression::escape(title)))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString PrivateSession::screenshot(const QString& name) const
{
    const QString dir =
        qEnvironmentVariable("VORLEN_ARTIFACTS", QDir::tempPath() + "/vorlen-artifacts");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    output(QStringLiteral("import -window root '%1' 2>/dev/null").arg(path));
    return path;
}

QStringList PrivateSession::statusNotifierItems() const
{
    QDBusInterface watcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
                           QStringLiteral("/StatusNotifierWatcher"),
                           QStringLiteral("org.kde.StatusNotifierWatcher"), bus());
    return watcher.property("RegisteredStatusNotifierItems").toStringList();
}

NotificationServer::NotificationServer(QDBusConnection bus) : bus_(std::move(bus))
{
    registered_ = bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                      QDBusConnection::ExportScriptableSlots) &&
                  bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

NotificationServer::~NotificationServer()
{
    bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

uint NotificationServer::Notify(const QString&, uint, const QString&, const QString& summary,
                                const QString& body, const QStringList&, const QVariantMap&, int)
{
    shown << summary + QStringLiteral(": ") + body;
    return ++lastId_;
}

QStringList NotificationServer::GetCapabilities()
{
    return capabilities;
}

QString NotificationServer::GetServerInformation(QString& vendor, QString& version,
                                                 QString& specVersion)
{
    vendor = QStringLiteral("vorlen-tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("vorlen-tests");
}

void NotificationServer::CloseNotification(uint) {}

} // namespace vorlen::test
