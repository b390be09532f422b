#include "StartedProgram.h"

#include "Operator.h"
#include "support/Wait.h"

using namespace std::chrono_literals;

namespace vorlen::test {

void StartedProgram::SetUp()
{
    ASSERT_TRUE(vorlen.waitForTrayIcon()) << vorlen.errorOutput().toStdString();
    // Started through: the window was shown by the loop and hidden by its first paint.
    ASSERT_TRUE(waitUntil([] { return !desktop::windowsNamed(alarmTitle).isEmpty(); }));
    ASSERT_TRUE(
        waitUntil([&] { return desktop::visibleWindowsOf(vorlen.pid(), alarmTitle).isEmpty(); }));
    button = host.bind(4000);
}

void StartedProgram::TearDown()
{
    if (vorlen.running()) {
        vorlen.terminate();
        vorlen.waitForExit();
    }
}

QString StartedProgram::alarm(const QString& location, const QString& message,
                              std::chrono::milliseconds timeout)
{
    host.send(button, "PANIC" + location.leftJustified(32, ' ').toLatin1() + message.toLatin1());
    EXPECT_EQ(host.receive(button, 5s), ack) << message.toStdString();
    return visibleWindow(vorlen, alarmTitle, timeout);
}

} // namespace vorlen::test
