#include "Desktop.h"

#include "Artifacts.h"
#include "ChildProcess.h"
#include "EventLog.h"
#include "Wait.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <csignal>

#if !defined(VORLEN_EXECUTABLE) || !defined(VORLEN_SEND)
#error "VORLEN_EXECUTABLE and VORLEN_SEND must name the programs under test"
#endif

namespace vorlen::test {

namespace {

QString executable(const char* variable, const char* built)
{
    const QString installed = qEnvironmentVariable(variable);
    return installed.isEmpty() ? QString::fromLocal8Bit(built) : installed;
}

} // namespace

QString vorlenExecutable()
{
    return executable("VORLEN_EXECUTABLE_UNDER_TEST", VORLEN_EXECUTABLE);
}

QString vorlenSendExecutable()
{
    return executable("VORLEN_SEND_UNDER_TEST", VORLEN_SEND);
}

namespace desktop {

QString output(const QString& command)
{
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    shell.waitForFinished(30000);
    return QString::fromLocal8Bit(shell.readAllStandardOutput());
}

QStringList windowsNamed(const QString& title)
{
    const QString escaped = QRegularExpression::escape(title);
    return output(QStringLiteral("xdotool search --name '^%1$' 2>/dev/null").arg(escaped))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList visibleWindowsOf(qint64 pid, const QString& title)
{
    const QString escaped = QRegularExpression::escape(title);
    return output(QStringLiteral(
                      "xdotool search --all --onlyvisible --pid %1 --name '^%2$' 2>/dev/null")
                      .arg(pid)
                      .arg(escaped))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool isViewable(const QString& window)
{
    return output(QStringLiteral("xwininfo -id %1 2>/dev/null").arg(window))
        .contains(QLatin1String("IsViewable"));
}

QString trayIcon(const QString& program)
{
    const QString panels = output(QStringLiteral("xdotool search --name '^panel$' 2>/dev/null"));
    const QRegularExpression icon(QStringLiteral("(0x[0-9a-f]+) \"[^\"]*\": \\(\"%1\" ")
                                      .arg(QRegularExpression::escape(program)));
    for (const QString& panel : panels.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString tree = output(QStringLiteral("xwininfo -id %1 -tree 2>/dev/null").arg(panel));
        const QRegularExpressionMatch match = icon.match(tree);
        if (match.hasMatch())
            return QString::number(match.captured(1).toULongLong(nullptr, 16));
    }
    return {};
}

bool trayHolds(const QString& program)
{
    return !trayIcon(program).isEmpty();
}

void typeInto(const QString& window, const QString& keys)
{
    output(QStringLiteral(
               "xdotool windowactivate --sync %1 2>/dev/null; xdotool key --clearmodifiers %2")
               .arg(window, keys));
}

QRect geometry(const QString& window)
{
    const QString info = output(QStringLiteral("xwininfo -id %1 2>/dev/null").arg(window));
    const auto value = [&](const char* label) {
        const QRegularExpression re(QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(label)));
        return re.match(info).captured(1).toInt();
    };
    return {value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"),
            value("Height")};
}

void clickAt(const QString& window, QPoint point, int button, int repeat)
{
    const QPoint at = geometry(window).topLeft() + point;
    // "mousemove --sync" waits for the pointer to move and gives up only after 15 s when it is
    // already there, as it is when the same button is clicked twice.
    const QRegularExpression location(QStringLiteral("x:(-?\\d+) y:(-?\\d+)"));
    const QRegularExpressionMatch now =
        location.match(output(QStringLiteral("xdotool getmouselocation")));
    const bool there =
        now.hasMatch() && QPoint(now.captured(1).toInt(), now.captured(2).toInt()) == at;
    output(QStringLiteral("xdotool %1 click --repeat %2 --delay 80 %3")
               .arg(there ? QString()
                          : QStringLiteral("mousemove --sync %1 %2").arg(at.x()).arg(at.y()))
               .arg(repeat)
               .arg(button));
}

QColor pixel(QPoint screenPoint)
{
    const QString text = output(
        QStringLiteral("import -window root -crop 1x1+%1+%2 -depth 8 txt:- 2>/dev/null | tail -n 1")
            .arg(screenPoint.x())
            .arg(screenPoint.y()));
    // "0,0: (255,0,0)  #FF0000  red"
    const QRegularExpression hex(QStringLiteral("#([0-9A-Fa-f]{6})"));
    const QString rgb = hex.match(text).captured(1);
    return rgb.isEmpty() ? QColor() : QColor(QLatin1Char('#') + rgb);
}

QString netWmState(const QString& window)
{
    return output(QStringLiteral("xprop -id %1 _NET_WM_STATE 2>/dev/null").arg(window));
}

QString screenshot(const QString& name)
{
    const QString path = test::artifactPath(name + QStringLiteral(".png"));
    output(QStringLiteral("import -window root '%1' 2>/dev/null").arg(path));
    return path;
}

} // namespace desktop

VorlenProcess::VorlenProcess(Copy copy, const QProcessEnvironment& environment,
                             const QStringList& settings)
{
    // Another receiver on port 4000 of this host would take the alarms meant for this one; a
    // copy that an earlier test has just ended may still be on its way out.
    const auto holders = [] {
        return desktop::output(QStringLiteral("ss -Hlunp 'sport = :4000'")).trimmed();
    };
    if (copy == Copy::Only &&
        !waitUntil([&] { return holders().isEmpty(); }, std::chrono::seconds(15)))
        qFatal("UDP port 4000 is taken on this host; end the receiver that holds it: %s",
               qPrintable(holders()));
    // The program reads ~/.config/vorlen/vorlen.conf from XDG_CONFIG_HOME, and keeps its journal
    // in XDG_STATE_HOME: one of its own unless the test names one, so that what one test leaves
    // behind does not come up as pending alarms in the next.
    QProcessEnvironment withSettings = environment;
    if (!configHome_.isValid() || !QDir(configHome_.path()).mkpath(QStringLiteral("vorlen")) ||
        !QFile::copy(testSettingsFile(),
                     configHome_.filePath(QStringLiteral("vorlen/vorlen.conf"))))
        qFatal("cannot write the settings of the program under test");
    if (!settings.isEmpty()) {
        // The file's last section is [General], where the program's keys are.
        QFile file(configHome_.filePath(QStringLiteral("vorlen/vorlen.conf")));
        if (!file.open(QIODevice::Append) ||
            file.write(QStringLiteral("\n%1\n").arg(settings.join(QLatin1Char('\n'))).toUtf8()) < 0)
            qFatal("cannot write the settings of the program under test");
    }
    withSettings.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome_.path());
    if (!withSettings.contains(QStringLiteral("XDG_STATE_HOME")))
        withSettings.insert(QStringLiteral("XDG_STATE_HOME"), state_.path());
    process_.setProcessEnvironment(withSettings);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    endsWithTheTest(process_);
    process_.start(vorlenExecutable(), {});
    process_.waitForStarted(10000);
}

VorlenProcess::~VorlenProcess()
{
    if (running()) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

bool VorlenProcess::waitForTrayIcon(std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return desktop::trayHolds(QStringLiteral("vorlen")); }, timeout);
}

std::optional<int> VorlenProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (!waitUntil([&] { return !running(); }, timeout))
        return std::nullopt;
    if (process_.exitStatus() != QProcess::NormalExit)
        return -1;
    return process_.exitCode();
}

void VorlenProcess::terminate()
{
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
}

QString VorlenProcess::errorOutput()
{
    stderr_ += process_.readAllStandardError();
    return QString::fromUtf8(stderr_);
}

} // namespace vorlen::test
