#include <QDateEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A date field, as the history window has two: building one is where Qt's accessibility bridge
// first asks for the session bus. On the rig it comes up at once, whatever the machine has
// installed (scripts/rig.sh, tests/support/rig-session-bus-test.sh).
TEST(RigWidgets, DateFieldComesUpOnTheDisplay)
{
    QDateEdit edit(QDate(2026, 3, 13));
    edit.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    EXPECT_EQ(edit.date(), QDate(2026, 3, 13));
}

} // namespace
