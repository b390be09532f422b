#include "Desktop.h"

#include "Wait.h"

#include <QDir>
#include <QRegularExpression>
#include <csignal>

#ifndef VORLEN_EXECUTABLE
#error "VORLEN_EXECUTABLE must name the program under test"
#endif

namespace vorlen::test {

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
    return output(QStringLiteral("xdotool search --onlyvisible --pid %1 --name '^%2$' 2>/dev/null")
                      .arg(pid)
                      .arg(escaped))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool isViewable(const QString& window)
{
    return output(QStringLiteral("xwininfo -id %1 2>/dev/null").arg(window))
        .contains(QLatin1String("IsViewable"));
}

bool trayHolds(const QString& program)
{
    const QString panels = output(QStringLiteral("xdotool search --name '^panel$' 2>/dev/null"));
    for (const QString& panel : panels.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString tree = output(QStringLiteral("xwininfo -id %1 -tree 2>/dev/null").arg(panel));
        if (tree.contains(QStringLiteral("(\"%1\" ").arg(program)))
            return true;
    }
    return false;
}

void typeInto(const QString& window, const QString& keys)
{
    output(QStringLiteral(
               "xdotool windowactivate --sync %1 2>/dev/null; xdotool key --clearmodifiers %2")
               .arg(window, keys));
}

QString netWmState(const QString& window)
{
    return output(QStringLiteral("xprop -id %1 _NET_WM_STATE 2>/dev/null").arg(window));
}

QString screenshot(const QString& name)
{
    QString dir = qEnvironmentVariable("VORLEN_ARTIFACTS", QDir::tempPath() + "/vorlen-artifacts");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    output(QStringLiteral("import -window root '%1' 2>/dev/null").arg(path));
    return path;
}

} // namespace desktop

VorlenProcess::VorlenProcess(const QProcessEnvironment& environment)
{
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(QStringLiteral(VORLEN_EXECUTABLE), {});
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
