#include "common/Error.h"
#include "eventlog/DB.h"
#include "historywindow/HistoricoForm.h"
#include "historywindow/HistoryGridDelegate.h"
#include "journal/Journal.h"
#include "support/Artifacts.h"
#include "support/CaseTable.h"
#include "support/ErrorBoxReader.h"
#include "support/HistoryFixtures.h"
#include "support/ScratchDatabase.h"
#include "support/Wait.h"

#include <QApplication>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTextCursor>
#include <gtest/gtest.h>
#include <memory>

namespace vorlen {
namespace {

using test::ScratchDatabase;
using test::waitUntil;
using namespace std::chrono_literals;
using Comments = std::vector<std::optional<QByteArray>>;

const QDateTime runStart(QDate(2026, 3, 14), QTime(15, 9, 26));
const QDate day = runStart.date().addDays(-1);

QDateTime at(const QDate& date, int h = 0, int m = 0, int s = 0)
{
    return QDateTime(date, QTime(h, m, s));
}

class HistoryWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        test::insertEvents(database, {
                                         {at(day, 8), "PORTARIA", "primeiro"},
                                         {at(day, 9), "GARAGEM", "segundo"},
                                         {at(day, 10), "RECEPCAO", "terceiro", "visto"},
                                     });
        log = std::make_unique<test::EventLogAndHistory>(database.settings(), journal);
        // The start entry is in the table before the test's own rows.
        ASSERT_TRUE(log->writer().waitUntilWritten(30s));
    }

    void TearDown() override
    {
        window.reset();
        log.reset();
    }

    TformHistorico& form()
    {
        if (!window) {
            window = std::make_unique<TformHistorico>(*log);
            // The first list comes from the history's thread.
            answered();
        }
        return *window;
    }

    // Waits until the history has answered everything asked of it.
    void answered()
    {
        EXPECT_TRUE(waitUntil([this] { return !log->historyThread().isWaiting(); }, 60s));
    }

    void aplicar()
    {
        form().btnAplicarClick();
        answered();
    }

    void atualizar()
    {
        form().btnAtualizarClick();
        answered();
    }

    template <typename T> T* part(const char* name)
    {
        T* widget = form().findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    QTableView* grid() { return part<QTableView>("gridHistorico"); }
    QPlainTextEdit* memo() { return part<QPlainTextEdit>("commentBox"); }
    HistoryDataSet& set() { return log->history(); }

    std::vector<QString> listed()
    {
        std::vector<QString> texts;
        for (int row = 0; row < set().rowCount(); ++row)
            texts.push_back(set().data(set().index(row, HistoryDataSet::MENSAGEM)).toString());
        return texts;
    }

    int selectedRow()
    {
        const QModelIndexList rows = grid()->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.front().row() : -1;
    }

    void showWindow()
    {
        form().show();
        form().activateWindow();
        ASSERT_TRUE(waitUntil([this] { return form().isActiveWindow(); }));
    }

    void clickRow(int row, Qt::KeyboardModifiers modifiers = {})
    {
        const QRect cell = grid()->visualRect(set().index(row, HistoryDataSet::MENSAGEM));
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, modifiers, cell.center());
        // A comment left behind is stored meanwhile.
        answered();
    }

    void clickTitle(int column, Qt::MouseButton button = Qt::LeftButton)
    {
        QHeaderView* titles = grid()->horizontalHeader();
        const QPoint centre(titles->sectionViewportPosition(column) +
                                titles->sectionSize(column) / 2,
                            titles->height() / 2);
        QTest::mouseClick(titles->viewport(), button, {}, centre);
    }

    void type(const QString& text)
    {
        memo()->setFocus();
        memo()->moveCursor(QTextCursor::End);
        QTest::keyClicks(memo(), text);
    }

    ScratchDatabase database;
    test::PinnedClock clock{runStart};
    Journal journal;
    std::unique_ptr<test::EventLogAndHistory> log;
    std::unique_ptr<TformHistorico> window;
    test::ErrorBoxReader boxes;
    std::vector<QString>& errors = boxes.texts;
};

TEST_F(HistoryWindow, OpensOnTheLastSevenDaysWithTheStartEntry)
{
    TformHistorico& w = form();
    EXPECT_FALSE(w.isVisible()) << "created hidden";
    EXPECT_EQ(w.endDate(), runStart.date());
    EXPECT_EQ(w.startDate(), runStart.date().addDays(-7));
    EXPECT_EQ(listed(),
              (std::vector<QString>{"Sistema inicializado", "terceiro", "segundo", "primeiro"}));
    EXPECT_EQ(set().data(set().index(0, HistoryDataSet::LOCAL)).toString(), "SISTEMA");
    EXPECT_EQ(selectedRow(), 0);
    EXPECT_EQ(set().currentRow(), 0);
}

TEST_F(HistoryWindow, WindowFrameTitleAndSize)
{
    showWindow();
    TformHistorico& w = form();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Histórico de alarmes"));
    EXPECT_EQ(w.size(), QSize(943, 532));
    EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "not resizable";
    const Qt::WindowFlags flags = w.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w.font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(w.font().pointSize(), 8);

    // Centred the first time; afterwards it keeps the place the operator gave it.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(std::abs(w.geometry().center().x() - screen.center().x()), 2);
    EXPECT_LE(std::abs(w.geometry().center().y() - screen.center().y()), 2);
    w.close();
    EXPECT_FALSE(w.isVisible());
    w.move(10, 10);
    w.show();
    EXPECT_EQ(w.pos(), QPoint(10, 10));
}

struct Placed
{
    const char* name;
    QRect geometry;
    QString text;
};

NAMED_CASE(Placed);

class HistoryWindowLayout : public HistoryWindow, public testing::WithParamInterface<Placed>
{};

TEST_P(HistoryWindowLayout, ComponentSitsWhereTheLayoutPutsIt)
{
    const Placed& expected = GetParam();
    QWidget* widget = form().findChild<QWidget*>(QString::fromLatin1(expected.name));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), expected.geometry);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        EXPECT_EQ(label->text(), expected.text);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
    }
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        EXPECT_EQ(button->text(), expected.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Components, HistoryWindowLayout,
    testing::Values(Placed{"dateRangeCaption", {8, 12, 102, 17}, "Mostrar eventos de:"},
                    Placed{"editDataIni", {116, 8, 89, 21}, {}},
                    Placed{"untilCaption", {211, 12, 20, 17}, QStringLiteral("até")},
                    Placed{"editDataFim", {233, 8, 89, 21}, {}},
                    Placed{"btnAplicar", {348, 8, 100, 21}, "Aplicar"},
                    Placed{"btnAtualizar", {835, 8, 100, 21}, "Atualizar"},
                    Placed{"statusCaption", {460, 12, 365, 17}, {}},
                    Placed{"gridHistorico", {0, 40, 943, 369}, {}},
                    Placed{"commentCaption", {8, 415, 68, 17}, QStringLiteral("Comentários:")},
                    Placed{"commentBox", {0, 432, 943, 89}, {}}),
    test::caseName);

TEST_F(HistoryWindow, TabMovesThroughTheControlsInOrder)
{
    showWindow();
    grid()->setFocus();
    ASSERT_TRUE(waitUntil([this] { return grid()->hasFocus(); }));
    std::vector<QString> order{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget()->objectName());
    }
    EXPECT_EQ(order,
              (std::vector<QString>{"gridHistorico", "commentBox", "editDataIni", "editDataFim",
                                    "btnAplicar", "btnAtualizar", "gridHistorico"}));
}

TEST_F(HistoryWindow, DateFieldsUseTheShortDateFormatWithACalendar)
{
    for (const char* name : {"editDataIni", "editDataFim"}) {
        auto* field = part<QDateEdit>(name);
        EXPECT_TRUE(field->calendarPopup());
        EXPECT_EQ(field->displayFormat(), QLocale::system().dateFormat(QLocale::ShortFormat));
    }
}

TEST_F(HistoryWindow, ButtonsCarryTheirPictures)
{
    for (const char* name : {"btnAplicar", "btnAtualizar"}) {
        auto* button = part<QPushButton>(name);
        EXPECT_FALSE(button->icon().isNull()) << name;
    }
}

TEST_F(HistoryWindow, GridShowsFourColumnsAsLaidOut)
{
    QTableView* g = grid();
    QHeaderView* titles = g->horizontalHeader();
    EXPECT_FALSE(g->verticalHeader()->isVisible()) << "no row indicator";
    EXPECT_TRUE(g->isColumnHidden(HistoryDataSet::COMENTARIO));
    EXPECT_FALSE(g->showGrid()) << "the delegate draws the lines between rows only";
    EXPECT_EQ(titles->sectionSize(HistoryDataSet::DATA), 120);
    EXPECT_EQ(titles->sectionSize(HistoryDataSet::LOCAL), 180);
    EXPECT_EQ(titles->sectionSize(HistoryDataSet::MESA), 250);
    EXPECT_EQ(titles->sectionSize(HistoryDataSet::MENSAGEM), 250);
    EXPECT_EQ(titles->sectionResizeMode(HistoryDataSet::DATA), QHeaderView::Interactive);
    const auto titleAlignment = [&](int column) {
        return set()
                   .headerData(column, Qt::Horizontal, Qt::TextAlignmentRole)
                   .value<Qt::Alignment>() &
               Qt::AlignHorizontal_Mask;
    };
    EXPECT_EQ(set().headerData(0, Qt::Horizontal).toString(), "Data");
    EXPECT_EQ(set().headerData(1, Qt::Horizontal).toString(), "Local");
    EXPECT_EQ(set().headerData(2, Qt::Horizontal).toString(), "Mesa");
    EXPECT_EQ(set().headerData(3, Qt::Horizontal).toString(), "Mensagem");
    EXPECT_EQ(titleAlignment(HistoryDataSet::DATA), Qt::AlignHCenter);
    EXPECT_EQ(titleAlignment(HistoryDataSet::LOCAL), Qt::AlignHCenter);
    EXPECT_EQ(titleAlignment(HistoryDataSet::MESA), Qt::AlignLeft);
    EXPECT_EQ(titleAlignment(HistoryDataSet::MENSAGEM), Qt::AlignLeft);
    EXPECT_EQ(g->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(g->selectionMode(), QAbstractItemView::ExtendedSelection)
        << "rows can be selected together for copying";
    EXPECT_EQ(g->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(g->palette().color(QPalette::Inactive, QPalette::Highlight),
              g->palette().color(QPalette::Active, QPalette::Highlight));
    const int expectedRowHeight = g->fontMetrics().height() + 4;
    EXPECT_EQ(g->rowHeight(0), expectedRowHeight);
    EXPECT_EQ(titles->height(), expectedRowHeight);
}

TEST_F(HistoryWindow, EverySecondVisibleRowIsShadedCountingFromTheTop)
{
    std::vector<test::EventRow> many;
    for (int i = 0; i < 60; ++i)
        many.push_back({at(day, 12, i), "Z", QStringLiteral("linha %1").arg(i)});
    test::insertEvents(database, many);
    showWindow();
    QTableView* g = grid();
    auto* delegate = qobject_cast<HistoryGridDelegate*>(g->itemDelegate());
    ASSERT_NE(delegate, nullptr);

    // Painted colour at the right end of the Mensagem cell, where no text reaches.
    const auto colourOf = [&](int row) {
        const QRect cell = g->visualRect(set().index(row, HistoryDataSet::MENSAGEM));
        return g->viewport()->grab().toImage().pixel(cell.right() - 3, cell.center().y());
    };
    const QRgb shaded = g->palette().color(QPalette::Midlight).rgb();
    const QRgb plain = g->palette().color(QPalette::Base).rgb();
    g->selectionModel()->clearSelection();

    EXPECT_FALSE(delegate->isShadedRow(2));
    EXPECT_TRUE(delegate->isShadedRow(3));
    EXPECT_EQ(colourOf(2), plain);
    EXPECT_EQ(colourOf(3), shaded);

    // One row further down, the shading stays with the places on screen.
    g->verticalScrollBar()->setValue(1);
    ASSERT_EQ(g->rowAt(0), 1);
    EXPECT_TRUE(delegate->isShadedRow(2));
    EXPECT_FALSE(delegate->isShadedRow(3));
    EXPECT_TRUE(waitUntil([&] { return colourOf(2) == shaded && colourOf(3) == plain; }));
}

TEST_F(HistoryWindow, DatesShowTheirWholeTextAndLocationsNoPadding)
{
    // The widest dates and times of the year: every month's name, two-digit days and hours,
    // morning and evening.
    std::vector<test::EventRow> rows;
    for (int month = 1; month <= 12; ++month)
        for (int hour : {0, 22})
            rows.push_back({QDateTime(QDate(2025, month, 28), QTime(hour, 58, 58)),
                            QString("Sala 12") + QString(25, u' '), "largura"});
    test::insertEvents(database, rows);
    part<QDateEdit>("editDataIni")->setDate(QDate(2025, 1, 1));
    aplicar();
    showWindow();
    QTableView* g = grid();
    const auto widest = [&] {
        return static_cast<QAbstractItemView*>(g)->sizeHintForColumn(HistoryDataSet::DATA);
    };
    EXPECT_LE(widest(), g->columnWidth(HistoryDataSet::DATA)) << "at the top of the list";
    g->scrollToBottom();
    EXPECT_LE(widest(), g->columnWidth(HistoryDataSet::DATA)) << "at the end of the list";
    EXPECT_EQ(set().data(set().index(set().rowCount() - 1, HistoryDataSet::LOCAL)).toString(),
              "Sala 12");
    EXPECT_EQ(database.historico().back().local, QByteArray("Sala 12") + QByteArray(25, ' '))
        << "the stored bytes keep the padding";
    g->scrollToTop();
    form().grab().save(test::artifactPath("history-" + QLocale::system().name() + ".png"));
}

TEST_F(HistoryWindow, CommentTypedAndFollowedByAMoveIsStored)
{
    showWindow();
    clickRow(1);
    ASSERT_EQ(set().currentRow(), 1);
    EXPECT_EQ(memo()->toPlainText(), QStringLiteral("visto"));
    EXPECT_FALSE(memo()->isReadOnly());
    type(QStringLiteral(" e resolvido"));
    EXPECT_TRUE(set().isPending());

    clickRow(2);
    EXPECT_EQ(set().currentRow(), 2);
    EXPECT_EQ(selectedRow(), 2);
    EXPECT_EQ(memo()->toPlainText(), QString());
    EXPECT_EQ(test::commentsOf(database, "terceiro"), Comments{QByteArray("visto e resolvido")});
    EXPECT_TRUE(errors.empty());
}

TEST_F(HistoryWindow, CommentTypedAndFollowedByAtualizarIsStored)
{
    showWindow();
    clickRow(2);
    type(QStringLiteral("chamado o vigia"));
    atualizar();
    EXPECT_EQ(test::commentsOf(database, "segundo"), Comments{QByteArray("chamado o vigia")});
    EXPECT_EQ(set().currentRow(), 0) << "a new query starts at the first row";
    EXPECT_EQ(memo()->toPlainText(), QString());
}

TEST_F(HistoryWindow, ButtonsQueryTheDatesAsTheyStandAndChangeNeither)
{
    auto* start = part<QDateEdit>("editDataIni");
    auto* end = part<QDateEdit>("editDataFim");
    start->setDate(day);
    end->setDate(day);
    aplicar();
    EXPECT_EQ(listed(), (std::vector<QString>{"terceiro", "segundo", "primeiro"}));
    EXPECT_EQ(form().startDate(), day);
    EXPECT_EQ(form().endDate(), day);

    log->LogEvent("ZONA 9", "depois");
    atualizar();
    EXPECT_EQ(listed(), (std::vector<QString>{"terceiro", "segundo", "primeiro"}))
        << "Atualizar keeps the end date; the new entry is of the next day";
    EXPECT_EQ(form().endDate(), day);

    start->setDate(day.addDays(1));
    aplicar();
    EXPECT_TRUE(listed().empty()) << "start after end: an empty list, no error";
    EXPECT_TRUE(errors.empty());
}

TEST_F(HistoryWindow, EmptyListTakesNoComment)
{
    showWindow();
    part<QDateEdit>("editDataIni")->setDate(day.addDays(-30));
    part<QDateEdit>("editDataFim")->setDate(day.addDays(-30));
    aplicar();
    ASSERT_EQ(set().rowCount(), 0);
    EXPECT_TRUE(memo()->isReadOnly());
    type(QStringLiteral("fantasma"));
    EXPECT_EQ(memo()->toPlainText(), QString());
    EXPECT_FALSE(set().isPending());
    atualizar();
    EXPECT_EQ(database.rowCount(), 4) << "the three rows and the start entry, nothing else";
}

TEST_F(HistoryWindow, RefusedCommentKeepsTheEditedRowAndShowsWhy)
{
    showWindow();
    clickRow(2);
    type(QStringLiteral("meu"));
    test::setCommentElsewhere(database, "segundo", "de outra estação");

    clickRow(3);
    ASSERT_TRUE(waitUntil([this] { return !errors.empty(); }));
    EXPECT_EQ(errors, std::vector<QString>{HistorySource::lostUpdateMessage()});
    EXPECT_EQ(set().currentRow(), 2);
    EXPECT_TRUE(waitUntil([this] { return selectedRow() == 2; })) << "the selection goes back";
    EXPECT_EQ(grid()->currentIndex().row(), 2);
    EXPECT_EQ(memo()->toPlainText(), QStringLiteral("meu"));
    EXPECT_TRUE(set().isPending());
    EXPECT_EQ(test::commentsOf(database, "segundo"), Comments{QByteArray("de outra estação")});

    // Esc in the comment box gives the edit up; then the list moves again.
    memo()->setFocus();
    QTest::keyClick(memo(), Qt::Key_Escape);
    EXPECT_FALSE(set().isPending());
    EXPECT_EQ(memo()->toPlainText(), QString()) << "as read before the edit";
    clickRow(3);
    EXPECT_EQ(set().currentRow(), 3);
    EXPECT_EQ(errors.size(), 1u);
}

// Rows selected together for copying: a click with Shift or Ctrl moves the commented row as a
// plain click does, and goes back the same way when the comment cannot be written.
class HistoryWindowSelecting : public HistoryWindow,
                               public testing::WithParamInterface<Qt::KeyboardModifier>
{};

TEST_P(HistoryWindowSelecting, RefusedCommentTakesTheListBackToTheEditedRow)
{
    showWindow();
    clickRow(1);
    clickRow(2, GetParam());
    ASSERT_EQ(set().currentRow(), 2);
    type(QStringLiteral("meu"));
    test::setCommentElsewhere(database, "segundo", "de outra estação");

    clickRow(3, GetParam());
    ASSERT_TRUE(waitUntil([this] { return !errors.empty(); }));
    EXPECT_EQ(set().currentRow(), 2);
    EXPECT_TRUE(waitUntil([this] { return grid()->currentIndex().row() == 2; }));
    EXPECT_TRUE(grid()->selectionModel()->isSelected(set().index(2, HistoryDataSet::MENSAGEM)));
    EXPECT_EQ(memo()->toPlainText(), QStringLiteral("meu"));
}

INSTANTIATE_TEST_SUITE_P(Modifiers, HistoryWindowSelecting,
                         testing::Values(Qt::ShiftModifier, Qt::ControlModifier),
                         [](const testing::TestParamInfo<Qt::KeyboardModifier>& info) {
                             return std::string(info.param == Qt::ShiftModifier ? "Shift" : "Ctrl");
                         });

TEST_F(HistoryWindow, TitleClicksTurnTheTriangleAndKeepTheRows)
{
    showWindow();
    QHeaderView* titles = grid()->horizontalHeader();
    const auto before = listed();
    EXPECT_EQ(titles->sortIndicatorSection(), -1) << "no title is marked before the first click";

    clickTitle(HistoryDataSet::LOCAL);
    EXPECT_EQ(titles->sortIndicatorSection(), HistoryDataSet::LOCAL);
    const Qt::SortOrder up = titles->sortIndicatorOrder();
    clickTitle(HistoryDataSet::LOCAL);
    EXPECT_EQ(titles->sortIndicatorSection(), HistoryDataSet::LOCAL);
    EXPECT_NE(titles->sortIndicatorOrder(), up);
    clickTitle(HistoryDataSet::LOCAL);
    EXPECT_EQ(titles->sortIndicatorOrder(), up);
    clickTitle(HistoryDataSet::LOCAL);
    clickTitle(HistoryDataSet::DATA);
    EXPECT_EQ(titles->sortIndicatorSection(), HistoryDataSet::DATA);
    EXPECT_EQ(titles->sortIndicatorOrder(), up) << "another title starts pointing up again";

    EXPECT_EQ(listed(), before);
    const QStringList shown = [&] {
        QStringList texts;
        for (int row = 0; row < set().rowCount(); ++row)
            texts << grid()->model()->index(row, HistoryDataSet::MENSAGEM).data().toString();
        return texts;
    }();
    EXPECT_EQ(shown.front(), QStringLiteral("Sistema inicializado"));
    EXPECT_EQ(titles->visualIndex(HistoryDataSet::DATA), 0) << "a left click moves nothing";
}

TEST_F(HistoryWindow, RightButtonDragMovesAColumn)
{
    showWindow();
    QHeaderView* titles = grid()->horizontalHeader();
    const auto centreOf = [&](int column) {
        return QPoint(titles->sectionViewportPosition(column) + titles->sectionSize(column) / 2,
                      titles->height() / 2);
    };
    QTest::mousePress(titles->viewport(), Qt::RightButton, {}, centreOf(HistoryDataSet::MENSAGEM));
    QTest::mouseMove(titles->viewport(), centreOf(HistoryDataSet::LOCAL));
    QTest::mouseRelease(titles->viewport(), Qt::RightButton, {}, centreOf(HistoryDataSet::DATA));
    EXPECT_EQ(titles->visualIndex(HistoryDataSet::MENSAGEM), 0);
    EXPECT_EQ(titles->visualIndex(HistoryDataSet::DATA), 1);
    EXPECT_EQ(titles->sortIndicatorSection(), -1) << "moving is not a title click";

    // The left button clicks; it does not drag.
    QTest::mousePress(titles->viewport(), Qt::LeftButton, {}, centreOf(HistoryDataSet::LOCAL));
    QTest::mouseMove(titles->viewport(), centreOf(HistoryDataSet::MENSAGEM));
    QTest::mouseRelease(titles->viewport(), Qt::LeftButton, {}, centreOf(HistoryDataSet::MENSAGEM));
    EXPECT_EQ(titles->visualIndex(HistoryDataSet::LOCAL), 2);
}

TEST_F(HistoryWindow, SelectionCannotBeEmptiedWhileThereAreRows)
{
    showWindow();
    clickRow(1);
    const QRect last = grid()->visualRect(set().index(set().rowCount() - 1, 0));
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, QPoint(20, last.bottom() + 40));
    EXPECT_TRUE(waitUntil([this] { return selectedRow() == 1; }));
    clickRow(1);
    const QRect cell = grid()->visualRect(set().index(1, HistoryDataSet::MENSAGEM));
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, Qt::ControlModifier, cell.center());
    EXPECT_TRUE(waitUntil([this] { return selectedRow() == 1; }));
    EXPECT_EQ(set().currentRow(), 1);
}

TEST_F(HistoryWindow, CtrlDeleteDeletesNothing)
{
    showWindow();
    grid()->setFocus();
    QTest::keyClick(grid(), Qt::Key_Delete, Qt::ControlModifier);
    QTest::keyClick(grid(), Qt::Key_Delete);
    atualizar();
    EXPECT_EQ(set().rowCount(), 4);
    EXPECT_EQ(database.rowCount(), 4);
}

TEST_F(HistoryWindow, ClosingOnlyHides)
{
    showWindow();
    clickRow(2);
    part<QDateEdit>("editDataIni")->setDate(day.addDays(-3));
    form().close();
    EXPECT_FALSE(form().isVisible());
    form().show();
    EXPECT_EQ(form().startDate(), day.addDays(-3));
    EXPECT_EQ(set().currentRow(), 2);
    EXPECT_EQ(selectedRow(), 2);
    EXPECT_EQ(set().rowCount(), 4);
}

TEST(HistoryWindowWithoutServer, FirstListFailsWithTransactionIsNotActive)
{
    ConnectionSettings settings = ScratchDatabase().settings();
    settings.database = QStringLiteral("127.0.0.1:/nonexistent/vorlen-history.fdb");
    Journal journal;
    test::EventLogAndHistory log(settings, journal);
    test::ErrorBoxReader boxes;
    TformHistorico form(log);
    QStringList failures;
    QObject::connect(&form, &TformHistorico::firstListFailed,
                     [&](const QString& message) { failures << message; });
    ASSERT_TRUE(waitUntil([&] { return !failures.isEmpty(); }, 60s));
    EXPECT_EQ(failures, QStringList{QStringLiteral("Transaction is not active")});
    EXPECT_TRUE(boxes.texts.empty()) << "the program tells of a failed start, not the window";
    EXPECT_FALSE(log.history().isOpen());
}

} // namespace
} // namespace vorlen
