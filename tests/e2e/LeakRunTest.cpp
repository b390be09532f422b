// A whole run of the program for LeakSanitizer, driven as an operator and a panic button would:
// the start, 100 alarms, "Fechar", then "Sair" from the tray menu. An ASan build of vorlen checks
// for leaks when it ends and turns its exit status non-zero when it found one.
//
// Not part of the suite (its name starts with DISABLED_): scripts/sanitize.sh leaks runs it with
// --gtest_also_run_disabled_tests against build-asan/vorlen, named by
// VORLEN_EXECUTABLE_UNDER_TEST.
#include "Operator.h"
#include "support/Desktop.h"
#include "support/PanicButtonHost.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

using namespace vorlen::test;
using namespace std::chrono_literals;

namespace {

TEST(LeakRun, DISABLED_HundredAlarmsFecharAndSair)
{
    VorlenProcess vorlen;
    // The sanitizer makes the start several times slower.
    ASSERT_TRUE(vorlen.waitForTrayIcon(60s)) << vorlen.errorOutput().toStdString();

    // vorlen-send listens on port 4000 itself, so it runs on a button host of its own.
    PanicButtonHost button;
    int acknowledged = 0;
    for (int i = 1; i <= 100; ++i) {
        if (button.run(QStringLiteral("'%1' %2 'Sala %3' 'Alarme %3' >/dev/null")
                           .arg(vorlenSendExecutable(), button.receiverAddress())
                           .arg(i)) == 0)
            ++acknowledged;
    }
    EXPECT_EQ(acknowledged, 100);

    const QString window = visibleWindow(vorlen, alarmTitle);
    ASSERT_FALSE(window.isEmpty()) << "no alarm window";
    desktop::clickAt(window, fechar);
    EXPECT_TRUE(waitUntil([&] { return !desktop::isViewable(window); }, 20s))
        << "Fechar did not put the alarm window away";

    ASSERT_TRUE(chooseFromTrayMenu(vorlen, QStringLiteral("s"))) << "no tray menu";
    const std::optional<int> status = vorlen.waitForExit(120s);
    const QString errors = vorlen.errorOutput();
    ASSERT_TRUE(status.has_value()) << "vorlen did not end after Sair";
    EXPECT_EQ(*status, 0) << errors.toStdString();
    EXPECT_FALSE(errors.contains(QLatin1String("ERROR: LeakSanitizer"))) << errors.toStdString();
}

} // namespace
