#pragma once

#include <QColor>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <optional>

namespace vorlen::test {

// What the X server of the test display shows, asked from outside as an operator's desktop
// would see it (xdotool, xwininfo, xprop).
namespace desktop {

// Runs a command through the shell and returns its standard output.
QString output(const QString& command);

// Top-level windows whose title is exactly `title`.
QStringList windowsNamed(const QString& title);

// Visible top-level windows of a process whose title is exactly `title`.
QStringList visibleWindowsOf(qint64 pid, const QString& title);

bool isViewable(const QString& window);

// The tray host holds an icon window of the program `program` (its WM_CLASS).
bool trayHolds(const QString& program);

// The icon window of a program in the tray host, or "" when it holds none.
QString trayIcon(const QString& program);

// Brings a window to the front and types keys into it (xdotool key syntax, e.g. "alt+F4").
void typeInto(const QString& window, const QString& keys);

// Where a window's client area is on the screen.
QRect geometry(const QString& window);

// Clicks (button 1 by default) at a point of a window's client area, as the mouse would.
void clickAt(const QString& window, QPoint point, int button = 1, int repeat = 1);

// The colour of a screen pixel.
QColor pixel(QPoint screenPoint);

// _NET_WM_STATE of a window as xprop prints it.
QString netWmState(const QString& window);

// Saves a screenshot of the whole screen into the test's artefact directory; returns its path.
QString screenshot(const QString& name);

} // namespace desktop

// The programs under test: the ones just built, or installed copies named by
// VORLEN_EXECUTABLE_UNDER_TEST and VORLEN_SEND_UNDER_TEST (for example /usr/bin/vorlen from the
// package).
QString vorlenExecutable();
QString vorlenSendExecutable();

// The real vorlen executable, started as an operator's session would start it, with settings of
// its own (testSettingsFile()) that point it at the tests' event log.
class VorlenProcess
{
public:
    enum class Copy
    {
        Only,
        Second
    };

    // The only copy first waits until UDP port 4000 is free: a receiver there would take the
    // alarms meant for it.
    // `settings` are lines added to the program's vorlen.conf ("supervision_seconds=1").
    explicit VorlenProcess(
        Copy copy = Copy::Only,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
        const QStringList& settings = {});
    ~VorlenProcess();

    bool waitForTrayIcon(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Returns the exit code, or nothing when the process did not end in time.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void terminate(); // SIGTERM
    bool running() const { return process_.state() != QProcess::NotRunning; }
    qint64 pid() const { return process_.processId(); }
    // Everything the program wrote to standard error so far.
    QString errorOutput();

private:
    QTemporaryDir state_;
    QTemporaryDir configHome_;
    QProcess process_;
    QByteArray stderr_;
};

} // namespace vorlen::test
