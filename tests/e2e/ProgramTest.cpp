// The real vorlen on the test display, met as an operator and a panic button meet it.
#include "support/Desktop.h"
#include "support/PanicButtonHost.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

using namespace vorlen::test;
using namespace std::chrono_literals;

namespace {

const QByteArray ack = "ACK";

class Program : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vorlen.waitForTrayIcon()) << vorlen.errorOutput().toStdString();
        button = host.bind(4000);
    }

    void TearDown() override
    {
        if (vorlen.running()) {
            vorlen.terminate();
            vorlen.waitForExit();
        }
    }

    VorlenProcess vorlen;
    PanicButtonHost host;
    int button = -1;
};

TEST_F(Program, StartsHiddenInTheTrayAndAnswersAlarms)
{
    // The window came up with the loop and its first paint put it away again.
    const QStringList windows = desktop::windowsNamed(QStringLiteral("Vorlen 1.00"));
    ASSERT_FALSE(windows.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return !desktop::isViewable(windows.first()); }));

    host.send(button, "PANIC");
    EXPECT_EQ(host.receive(button, 5s), ack);
    // vorlen-send listens on port 4000 itself, so it runs on a button host of its own.
    PanicButtonHost installer;
    EXPECT_EQ(installer.run(QStringLiteral("%1 %2 'Sala 3' 'Socorro'")
                                .arg(QLatin1String(VORLEN_SEND), installer.receiverAddress())),
              0);
}

TEST_F(Program, RefusesEveryCloseRequest)
{
    const QStringList windows = desktop::windowsNamed(QStringLiteral("Vorlen 1.00"));
    ASSERT_FALSE(windows.isEmpty());
    // A close sent by another program, while the window is hidden, changes nothing either.
    desktop::output(
        QStringLiteral("xdotool windowclose %1 2>/dev/null; true").arg(windows.first()));
    settle(500ms);
    EXPECT_TRUE(vorlen.running());
}

TEST_F(Program, SecondCopyFailsToBindShowsTheErrorBoxAndExitsZero)
{
    VorlenProcess second;
    const QString message =
        QStringLiteral("vorlen: Could not bind socket. Address and port are already in use.");
    ASSERT_TRUE(waitUntil([&] { return second.errorOutput().contains(message); }))
        << second.errorOutput().toStdString();
    QStringList box;
    ASSERT_TRUE(waitUntil([&] {
        box = desktop::visibleWindowsOf(second.pid(), QStringLiteral("vorlen"));
        return !box.isEmpty();
    }));
    desktop::screenshot(QStringLiteral("second-copy-error-box"));
    desktop::typeInto(box.first(), QStringLiteral("Return"));
    EXPECT_EQ(second.waitForExit(), 0);

    // The first copy is undisturbed.
    host.send(button, "PANIC");
    EXPECT_EQ(host.receive(button, 5s), ack);
    EXPECT_TRUE(desktop::trayHolds(QStringLiteral("vorlen")));
}

TEST_F(Program, EndsWithExitCodeZeroOnSigterm)
{
    vorlen.terminate();
    EXPECT_EQ(vorlen.waitForExit(), 0);
    EXPECT_TRUE(waitUntil([] { return !desktop::trayHolds(QStringLiteral("vorlen")); }));
}

} // namespace
