// The window "Botões" as the operator reads it: every known button, the newest trouble first, and
// the retirement of one.
#include "supervision/ButtonsWindow.h"

#include "supervision/Supervision.h"
#include "support/SettableClock.h"

#include <QApplication>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace vorlen {
namespace {

const QDateTime morning(QDate(2026, 3, 14), QTime(7, 0));

QStringList rows(const QTreeWidget& list)
{
    QStringList texts;
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list.topLevelItem(i);
        QStringList columns;
        for (int column = 0; column < list.columnCount(); ++column)
            columns << item->text(column);
        texts << columns.join(QStringLiteral(" | "));
    }
    return texts;
}

class ButtonsWindowTest : public testing::Test
{
protected:
    ButtonsWindowTest()
    {
        // Sala 2 is lost at 07:02:30, Sala 3 at 07:04:30; Sala 1 is heard all along.
        for (const char* button : {"Sala 1", "Sala 2"})
            supervision.heard({button, "10.0.0.1", 60, true});
        clock.advance(120);
        supervision.heard({"Sala 3", "10.0.0.3", 60, true});
        for (int minute = 0; minute < 5; ++minute) {
            clock.advance(60);
            supervision.heard({"Sala 1", "10.0.0.9", 60, true});
            QApplication::processEvents();
            supervision.check();
        }
    }

    test::SettableClock clock{morning};
    Supervision supervision{{}, ButtonStore(QString()), [](const QString&, const QString&) {
                            }};
    ButtonsWindow window{supervision};
};

TEST_F(ButtonsWindowTest, ListsTheNewestTroubleFirst)
{
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Botões"));
    EXPECT_EQ(rows(*window.list()),
              (QStringList{
                  "Sala 3 | 10.0.0.3 | 14/03/2026 07:02:00 | Sem sinal desde 14/03/2026 07:04:30",
                  "Sala 2 | 10.0.0.1 | 14/03/2026 07:00:00 | Sem sinal desde 14/03/2026 07:02:30",
                  "Sala 1 | 10.0.0.9 | 14/03/2026 07:07:00 | Com sinal"}));
}

TEST_F(ButtonsWindowTest, RetiresTheSelectedButtonOnlyWhenConfirmed)
{
    window.show();
    EXPECT_FALSE(window.retireButton()->isEnabled());
    QStringList asked;
    bool answer = false;
    window.setConfirmation([&](const QString& question) {
        asked << question;
        return answer;
    });
    window.list()->topLevelItem(1)->setSelected(true);
    ASSERT_TRUE(window.retireButton()->isEnabled());
    window.retireButton()->click();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.front().contains(QStringLiteral("Sala 2")));
    EXPECT_EQ(window.list()->topLevelItemCount(), 3);

    answer = true;
    window.retireButton()->click();
    EXPECT_EQ(window.list()->topLevelItemCount(), 2);
    EXPECT_EQ(supervision.lostButtons().size(), 1u);
    EXPECT_EQ(supervision.lostButtons().front().location, "Sala 3");
}

} // namespace
} // namespace vorlen
