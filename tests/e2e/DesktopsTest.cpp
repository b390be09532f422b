// The program on the desktops operators have: an XEmbed tray (the rig's trayer), the Xfce panel's
// status tray (a StatusNotifierItem host), no tray at all, and a Wayland session; and the
// receiver's own health on its icon.
#include "Operator.h"
#include "StartedProgram.h"
#include "support/ChildProcess.h"
#include "support/Desktop.h"
#include "support/PanicButtonHost.h"
#include "support/PrivateSession.h"
#include "support/Sound.h"
#include "support/Wait.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vorlen;
using namespace vorlen::test;
using namespace std::chrono_literals;

namespace {

// A session bus that is not there. Without any address, the bus library would start a bus of
// its own for the display where dbus-launch is installed, which would outlive the test.
const QString noSessionBus = QStringLiteral("unix:path=/nonexistent/vorlen-test-bus");

// Runs `vorlen ARGUMENT` as the menu entry's action would; returns its exit code.
int action(const QString& argument, const QProcessEnvironment& environment,
           QString* errors = nullptr)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    endsWithTheTest(process);
    process.start(vorlenExecutable(), {argument});
    if (!process.waitForFinished(20000))
        return -1;
    if (errors)
        *errors = QString::fromLocal8Bit(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Every pixel of an area of a display, as ImageMagick's text lists them:
// "12,3: (205,40,38)  #CD2826  srgb(205,40,38)", at coordinates within the area.
QString pixelsOf(const QString& display, const QRect& area)
{
    return desktop::output(
        QStringLiteral(
            "DISPLAY=%1 import -window root -crop %2x%3+%4+%5 -depth 8 txt:- 2>/dev/null")
            .arg(display)
            .arg(area.width())
            .arg(area.height())
            .arg(area.x())
            .arg(area.y()));
}

// How many pixels of an area of a display are the warning sign's yellow.
int yellowPixels(const QString& display, const QRect& area)
{
    static const QRegularExpression colour(QStringLiteral("#([0-9A-F]{6})"));
    int yellow = 0;
    for (auto it = colour.globalMatch(pixelsOf(display, area)); it.hasNext();) {
        const QColor c(QLatin1Char('#') + it.next().captured(1));
        yellow += c.red() > 200 && c.green() > 160 && c.blue() < 120;
    }
    return yellow;
}

// The centre of the program's red badge in a strip of the screen (a panel), found by its colour;
// a null point when it is not there.
QPoint redBadgeIn(const QString& display, const QRect& strip)
{
    static const QRegularExpression pixel(QStringLiteral("^(\\d+),(\\d+): .*#([0-9A-F]{6})"),
                                          QRegularExpression::MultilineOption);
    QPoint sum;
    int count = 0;
    for (auto it = pixel.globalMatch(pixelsOf(display, strip)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QColor c(QLatin1Char('#') + m.captured(3));
        if (c.red() > 170 && c.green() < 90 && c.blue() < 90) {
            sum += QPoint(m.captured(1).toInt(), m.captured(2).toInt());
            ++count;
        }
    }
    return count < 20 ? QPoint() : strip.topLeft() + sum / count;
}

// --- an XEmbed tray: trayer on the rig ---

// A single click does nothing in an XEmbed tray, as designed; the double click opens the history.
TEST(XEmbedTray, SingleClickDoesNothingAndDoubleClickOpensTheHistory)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No session bus: nothing but the XEmbed tray can show the icon.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), noSessionBus);
    VorlenProcess vorlen(VorlenProcess::Copy::Only, environment);
    ASSERT_TRUE(vorlen.waitForTrayIcon()) << vorlen.errorOutput().toStdString();
    settle(1s);

    desktop::clickAt(desktop::trayIcon(QStringLiteral("vorlen")), QPoint(11, 15));
    settle(1500ms);
    EXPECT_TRUE(desktop::visibleWindowsOf(vorlen.pid(), historyTitle).isEmpty());
    EXPECT_FALSE(openHistoryFromTheIcon(vorlen).isEmpty());
    vorlen.terminate();
    EXPECT_EQ(vorlen.waitForExit(), 0);
}

// --- a StatusNotifierItem host: the Xfce panel's status tray ---

TEST(StatusNotifierHost, ActivateOpensTheHistoryAndTheMenuWorks)
{
    PrivateSession session(PrivateSession::TrayHost::XfcePanel);
    ASSERT_TRUE(session.isUp()) << session.failure().toStdString();
    VorlenProcess vorlen(VorlenProcess::Copy::Only, session.environment());
    ASSERT_TRUE(waitUntil([&] { return !session.statusNotifierItems().isEmpty(); }, 20s))
        << vorlen.errorOutput().toStdString();
    // The Xfce panel of Debian 12 runs along the top of the screen.
    QPoint icon;
    ASSERT_TRUE(waitUntil(
        [&] {
            icon = redBadgeIn(session.display(), QRect(0, 0, 1024, 40));
            return !icon.isNull();
        },
        10s));
    session.screenshot(QStringLiteral("status-notifier-icon"));
    const auto clickIcon = [&](int button) {
        session.output(QStringLiteral("xdotool mousemove --sync %1 %2 click %3")
                           .arg(icon.x())
                           .arg(icon.y())
                           .arg(button));
    };

    // One click: the host sends "activate", which opens the history.
    clickIcon(1);
    QStringList history;
    ASSERT_TRUE(waitUntil([&] {
        history = session.visibleWindowsOf(vorlen.pid(), historyTitle);
        return !history.isEmpty();
    }));
    // Closed as the operator closes it, so that the menu has to bring it back.
    session.output(QStringLiteral("wmctrl -i -c %1").arg(history.first()));
    ASSERT_TRUE(
        waitUntil([&] { return session.visibleWindowsOf(vorlen.pid(), historyTitle).isEmpty(); }));

    // The menu is the panel's (its status tray runs in a plug-in process), drawn from the
    // program's items: "Histórico de eventos", "Botões", then "Sair".
    const auto menuUp = [&] {
        return session
            .output(QStringLiteral(
                "xdotool search --onlyvisible --class 'wrapper-2.0|xfce4-panel' 2>/dev/null"))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            .size();
    };
    const qsizetype panelWindows = menuUp();
    clickIcon(3);
    ASSERT_TRUE(waitUntil([&] { return menuUp() > panelWindows; }, 5s));
    settle(500ms);
    session.screenshot(QStringLiteral("status-notifier-menu"));
    session.output(QStringLiteral("xdotool key Down Return"));
    EXPECT_TRUE(
        waitUntil([&] { return !session.visibleWindowsOf(vorlen.pid(), historyTitle).isEmpty(); }));

    // "Sair" from the menu ends the program.
    for (int attempt = 0; attempt < 3 && vorlen.running(); ++attempt) {
        clickIcon(3);
        if (waitUntil([&] { return menuUp() > panelWindows; }, 5s)) {
            settle(500ms);
            session.output(QStringLiteral("xdotool key Down Down Down Return"));
        }
        waitUntil([&] { return !vorlen.running(); }, 5s);
    }
    EXPECT_EQ(vorlen.waitForExit(), 0) << vorlen.errorOutput().toStdString();
}

// --- no tray at all ---

TEST(NoTray, TellsTheOperatorAndTheMenuEntrysActionsReachTheProgram)
{
    PrivateSession session(PrivateSession::TrayHost::None);
    ASSERT_TRUE(session.isUp()) << session.failure().toStdString();
    NotificationServer notifications(session.bus());
    ASSERT_TRUE(notifications.isRegistered());

    // No copy to ask yet.
    QString errors;
    EXPECT_EQ(action(QStringLiteral("--quit"), session.environment(), &errors), 1);
    EXPECT_TRUE(errors.contains(QStringLiteral("not running"))) << errors.toStdString();

    VorlenProcess vorlen(VorlenProcess::Copy::Only, session.environment());
    ASSERT_TRUE(waitUntil([&] { return !notifications.shown.isEmpty(); }, 20s))
        << vorlen.errorOutput().toStdString();
    EXPECT_EQ(notifications.shown.size(), 1);
    EXPECT_TRUE(notifications.shown.first().contains(QStringLiteral("vorlen --history")))
        << notifications.shown.first().toStdString();
    EXPECT_TRUE(vorlen.errorOutput().contains(QStringLiteral("no notification area")))
        << vorlen.errorOutput().toStdString();

    // "Histórico de eventos" of the menu entry, once the program is up and owns its name.
    ASSERT_TRUE(waitUntil([&] {
        return session.bus().interface()->isServiceRegistered(
            QStringLiteral("io.github.vorlen.Vorlen"));
    }));
    EXPECT_EQ(action(QStringLiteral("--history"), session.environment()), 0);
    EXPECT_TRUE(
        waitUntil([&] { return !session.visibleWindowsOf(vorlen.pid(), historyTitle).isEmpty(); }));
    session.screenshot(QStringLiteral("no-tray-history-from-the-menu-entry"));

    // A tray host that comes later gets the icon.
    ASSERT_TRUE(session.startTrayHost(PrivateSession::TrayHost::XEmbed));
    EXPECT_TRUE(waitUntil(
        [&] {
            return session.output(QStringLiteral("xwininfo -root -tree"))
                .contains(QLatin1String("(\"vorlen\" "));
        },
        10s));

    // "Sair" of the menu entry ends the program; then there is nobody to ask.
    EXPECT_EQ(action(QStringLiteral("--quit"), session.environment()), 0);
    EXPECT_EQ(vorlen.waitForExit(), 0);
    EXPECT_EQ(action(QStringLiteral("--quit"), session.environment()), 1);
    EXPECT_EQ(notifications.shown.size(), 1) << "told once";
}

// --- a Wayland session: weston with XWayland ---

TEST(WaylandSession, ProgramGoesThroughXWayland)
{
    if (desktop::output(QStringLiteral("command -v weston")).isEmpty())
        GTEST_SKIP() << "weston is not installed";
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), noSessionBus);
    QProcess weston;
    weston.setProcessEnvironment(environment);
    weston.setProcessChannelMode(QProcess::MergedChannels);
    endsWithTheTest(weston);
    weston.start(QStringLiteral("weston"),
                 {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--xwayland"),
                  QStringLiteral("--socket=vorlen-test"), QStringLiteral("--idle-time=0")});
    QString log;
    QString display;
    // "xserver listening on display :1"
    const QRegularExpression listening(QStringLiteral("listening on display (:\\d+)"));
    ASSERT_TRUE(waitUntil(
        [&] {
            log += QString::fromLocal8Bit(weston.readAll());
            display = listening.match(log).captured(1);
            return !display.isEmpty();
        },
        20s))
        << log.toStdString();

    // The program as a Wayland session starts it: nothing tells it to use X.
    QProcessEnvironment session = QProcessEnvironment::systemEnvironment();
    session.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    session.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("vorlen-test"));
    session.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    session.insert(QStringLiteral("DISPLAY"), display);
    session.remove(QStringLiteral("QT_QPA_PLATFORM"));
    session.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), noSessionBus);
    // The rig's sound server stays reachable by its address.
    VorlenProcess vorlen(VorlenProcess::Copy::Only, session);
    const auto onXWayland = [&](const QString& title, bool visible) {
        return desktop::output(
                   QStringLiteral("DISPLAY=%1 xdotool search --all %2 --pid %3 "
                                  "--name '^%4$' 2>/dev/null")
                       .arg(display, visible ? QStringLiteral("--onlyvisible") : QString())
                       .arg(vorlen.pid())
                       .arg(QRegularExpression::escape(title)))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    ASSERT_TRUE(waitUntil([&] { return !onXWayland(alarmTitle, false).isEmpty(); }, 20s))
        << vorlen.errorOutput().toStdString();
    EXPECT_TRUE(waitUntil(
        [&] { return vorlen.errorOutput().contains(QStringLiteral("no notification area")); }, 10s))
        << "weston has no tray: " << vorlen.errorOutput().toStdString();

    PanicButtonHost host;
    const int button = host.bind(4000);
    host.send(button, "PANIC" + QByteArray("Portaria").leftJustified(32, ' ') + "wayland");
    EXPECT_EQ(host.receive(button, 5s), ack);
    QStringList window;
    ASSERT_TRUE(waitUntil([&] {
        window = onXWayland(alarmTitle, true);
        return !window.isEmpty();
    }));
    // The window is mapped on XWayland. Whether it stays above the compositor's other windows and
    // has come to the front cannot be seen here: weston's X window manager announces no
    // _NET_WM_STATE_ABOVE, a headless weston has no seat to give the focus to
    // (_NET_ACTIVE_WINDOW stays 0) and no screen to take a picture of.
    EXPECT_TRUE(
        desktop::output(QStringLiteral("DISPLAY=%1 xwininfo -id %2").arg(display, window.first()))
            .contains(QLatin1String("IsViewable")));
    vorlen.terminate();
    EXPECT_EQ(vorlen.waitForExit(), 0);
    weston.terminate();
    weston.waitForFinished(5000);
}

// --- the receiver's health on the icon, in the rig's tray ---

class HealthOnTheIcon : public StartedProgram
{
protected:
    // Sends an alarm, waits for its window and puts it away, so that the icon is back.
    void alarmAndFechar(const char* message)
    {
        const QString window = alarm(QStringLiteral("Portaria"), QString::fromLatin1(message));
        ASSERT_FALSE(window.isEmpty());
        desktop::clickAt(window, fechar);
        ASSERT_TRUE(waitUntil([] { return desktop::trayHolds(QStringLiteral("vorlen")); }));
    }

    int iconYellow()
    {
        const QString icon = desktop::trayIcon(QStringLiteral("vorlen"));
        return icon.isEmpty()
                   ? -1
                   : yellowPixels(qEnvironmentVariable("DISPLAY"), desktop::geometry(icon));
    }

    // Points at the icon until its tooltip is up, then takes a picture of the tray's corner.
    void screenshotWithToolTip(const QString& name)
    {
        const QRect icon = desktop::geometry(desktop::trayIcon(QStringLiteral("vorlen")));
        desktop::output(QStringLiteral("xdotool mousemove --sync %1 %2")
                            .arg(icon.center().x())
                            .arg(icon.center().y()));
        settle(2500ms);
        desktop::screenshot(name);
        desktop::output(QStringLiteral("xdotool mousemove 10 10"));
    }

    bool saysWithin(const QString& line, std::chrono::milliseconds timeout)
    {
        return waitUntil([&] { return vorlen.errorOutput().contains(line); }, timeout);
    }
};

TEST_F(HealthOnTheIcon, EventLogSoundAndMutedOutputShowOnTheIconUntilTheyPass)
{
    EXPECT_TRUE(waitUntil([&] { return iconYellow() == 0; }));
    screenshotWithToolTip(QStringLiteral("tray-icon-well"));

    {
        ServerRestart restart;
        ASSERT_EQ(firebirdServer("stop"), 0);
        alarmAndFechar("servidor parado");
        EXPECT_TRUE(saysWithin(QStringLiteral("vorlen: event log: cannot be written: "), 10s))
            << vorlen.errorOutput().toStdString();
        EXPECT_TRUE(waitUntil([&] { return iconYellow() > 0; }));
        screenshotWithToolTip(QStringLiteral("tray-icon-event-log-failing"));
        ASSERT_EQ(firebirdServer("start"), 0);
    }
    alarmAndFechar("servidor de volta");
    EXPECT_TRUE(saysWithin(QStringLiteral("vorlen: event log: written again"), 10s));
    EXPECT_TRUE(waitUntil([&] { return iconYellow() == 0; }));

    {
        const SoundServerBack soundBack;
        ASSERT_TRUE(soundServer("sound-stop"));
        EXPECT_TRUE(saysWithin(QStringLiteral("vorlen: sound: cannot play: "), 10s))
            << vorlen.errorOutput().toStdString();
        EXPECT_TRUE(waitUntil([&] { return iconYellow() > 0; }));
        desktop::screenshot(QStringLiteral("tray-icon-sound-failing"));
        // Away for longer than the sound library of earlier versions ever came back from.
        settle(5s);
        ASSERT_TRUE(soundServer("sound-start"));
    }
    EXPECT_TRUE(saysWithin(QStringLiteral("vorlen: sound: plays again"), 30s))
        << vorlen.errorOutput().toStdString();
    EXPECT_TRUE(waitUntil([&] { return iconYellow() == 0; }));

    // The operator muted the computer: no alarm needed to tell.
    {
        const SinkLevelBack levelBack;
        ASSERT_TRUE(setSinkMuted(true));
        EXPECT_TRUE(saysWithin(QStringLiteral("vorlen: sound: cannot be heard: output muted"), 10s))
            << vorlen.errorOutput().toStdString();
        EXPECT_TRUE(waitUntil([&] { return iconYellow() > 0; }));
        screenshotWithToolTip(QStringLiteral("tray-icon-output-muted"));
        // And the alarm window says it while it is up.
        const QString window = alarm(QStringLiteral("Portaria"), QStringLiteral("mudo"));
        ASSERT_FALSE(window.isEmpty());
        settle(500ms);
        desktop::screenshot(QStringLiteral("alarm-window-output-muted"));
        desktop::clickAt(window, fechar);
        ASSERT_TRUE(waitUntil([] { return desktop::trayHolds(QStringLiteral("vorlen")); }));
        ASSERT_TRUE(setSinkMuted(false));
    }
    EXPECT_TRUE(saysWithin(QStringLiteral("vorlen: sound: the output can be heard again"), 10s))
        << vorlen.errorOutput().toStdString();
    EXPECT_TRUE(waitUntil([&] { return iconYellow() == 0; }));

    // One line per change, no more.
    EXPECT_EQ(vorlen.errorOutput().count(QStringLiteral("cannot be written")), 1);
    EXPECT_EQ(vorlen.errorOutput().count(QStringLiteral("cannot play")), 1);
    EXPECT_EQ(vorlen.errorOutput().count(QStringLiteral("cannot be heard")), 1);
}

} // namespace
