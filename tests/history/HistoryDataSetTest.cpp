#include "common/Error.h"
#include "eventlog/DB.h"
#include "journal/Journal.h"
#include "support/HistoryFixtures.h"
#include "support/ScratchDatabase.h"
#include "support/ServerRelay.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace vorlen {
namespace {

using test::EventRow;
using test::ScratchDatabase;

const QDateTime runStart(QDate(2026, 3, 14), QTime(15, 9, 26));

QDateTime at(const QDate& date, int h = 0, int m = 0, int s = 0)
{
    return QDateTime(date, QTime(h, m, s));
}

std::vector<QString> listed(const HistoryDataSet& set)
{
    std::vector<QString> texts;
    for (int row = 0; row < set.rowCount(); ++row)
        texts.push_back(set.data(set.index(row, HistoryDataSet::MENSAGEM)).toString());
    return texts;
}

int rowOf(const HistoryDataSet& set, const QString& mensagem)
{
    for (int row = 0; row < set.rowCount(); ++row) {
        if (set.data(set.index(row, HistoryDataSet::MENSAGEM)).toString() == mensagem)
            return row;
    }
    return -1;
}

using Comments = std::vector<std::optional<QByteArray>>;

class History : public testing::Test
{
protected:
    // The rows of the day before the run, in the order they were stored; newest first in the list.
    void SetUp() override
    {
        test::insertEvents(database, {
                                         {at(day, 8), "PORTARIA", "primeiro"},
                                         {at(day, 9), "GARAGEM", "segundo"},
                                         {at(day, 10), "RECEPCAO", "terceiro"},
                                     });
    }

    void openDay(test::EventLogAndHistory& log)
    {
        test::openHistory(log, at(day), at(day.addDays(1)));
    }

    const QDate day = runStart.date().addDays(-1);
    ScratchDatabase database;
    Journal journal;
    test::PinnedClock clock{runStart};
};

TEST_F(History, BothEndsOfTheWindowAreIncluded)
{
    const QDate start(2026, 3, 1), end(2026, 3, 7);
    test::insertEvents(database, {
                                     {at(start.addDays(-1), 23, 59, 59), "Z", "antes"},
                                     {at(start), "Z", "primeiro instante"},
                                     {at(end, 12), "Z", "meio"},
                                     {at(end.addDays(1)), "Z", "meia-noite seguinte"},
                                     {at(end.addDays(1), 0, 0, 1), "Z", "um segundo depois"},
                                 });
    test::EventLogAndHistory log(database.settings(), journal);
    test::openHistory(log, at(start), at(end.addDays(1)));
    EXPECT_TRUE(log.history().isOpen());
    EXPECT_EQ(listed(log.history()),
              (std::vector<QString>{"meia-noite seguinte", "meio", "primeiro instante"}));
    EXPECT_EQ(log.history().currentRow(), 0) << "the first row is current";
}

TEST_F(History, StartAfterEndGivesAnEmptyListWithoutError)
{
    test::EventLogAndHistory log(database.settings(), journal);
    EXPECT_NO_THROW(test::openHistory(log, at(day.addDays(1)), at(day)));
    EXPECT_TRUE(log.history().isOpen());
    EXPECT_EQ(log.history().rowCount(), 0);
    EXPECT_EQ(log.history().currentRow(), -1);
}

TEST_F(History, ListShowsTheFieldsAsText)
{
    test::insertEvents(database, {{at(day, 23, 5, 7), "S\u00C3O PAULO", "ol\u00E1", "nota \x80"},
                                  {at(day.addDays(1)), "MEIA", "NOITE"}});
    test::EventLogAndHistory log(database.settings(), journal);
    test::openHistory(log, at(day), at(day.addDays(2)));
    const HistoryDataSet& set = log.history();
    ASSERT_EQ(set.rowCount(), 6) << "the day's rows, the two above and the start entry";

    const QLocale locale = QLocale::system();
    const int midnight = rowOf(set, "NOITE");
    EXPECT_EQ(set.data(set.index(midnight, HistoryDataSet::DATA)).toString(),
              locale.toString(day.addDays(1), QLocale::ShortFormat))
        << "the date alone at exactly 00:00:00";

    const int row = rowOf(set, QString::fromUtf8("ol\u00E1"));
    const QString shown = set.data(set.index(row, HistoryDataSet::DATA)).toString();
    EXPECT_TRUE(shown.startsWith(locale.toString(day, QLocale::ShortFormat) + u' '))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(u"05")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(u"07")) << "seconds are shown: " << shown.toStdString();
    EXPECT_EQ(set.data(set.index(row, HistoryDataSet::LOCAL)).toString(),
              QString::fromUtf8("S\u00C3O PAULO"));
    EXPECT_EQ(set.data(set.index(row, HistoryDataSet::COMENTARIO)).toString(),
              QString::fromUtf8("nota \u20AC"));
    EXPECT_FALSE(set.flags(set.index(row, HistoryDataSet::COMENTARIO)) & Qt::ItemIsEditable);
}

TEST_F(History, CommentIsWrittenAndCommittedWhenAnotherRowBecomesCurrent)
{
    test::EventLogAndHistory log(database.settings(), journal);
    openDay(log);
    HistoryDataSet& set = log.history();
    ASSERT_EQ(listed(set), (std::vector<QString>{"terceiro", "segundo", "primeiro"}));

    ASSERT_TRUE(set.setComment(QString::fromUtf8("porta aberta, técnico chamado")));
    EXPECT_TRUE(set.isPending());
    EXPECT_EQ(test::commentsOf(database, "terceiro"), Comments{std::nullopt})
        << "nothing is written while the comment is being typed";

    test::moveTo(set, 1);
    EXPECT_FALSE(set.isPending());
    EXPECT_EQ(set.currentRow(), 1);
    // Read by another connection: the comment is committed, not just written.
    EXPECT_EQ(test::commentsOf(database, "terceiro"), Comments{QByteArray("porta aberta, t\xE9"
                                                                          "cnico chamado")});
    EXPECT_EQ(set.data(set.index(0, HistoryDataSet::COMENTARIO)).toString(),
              QString::fromUtf8("porta aberta, técnico chamado"));
}

TEST_F(History, PendingCommentIsWrittenBeforeTheNextQuery)
{
    test::EventLogAndHistory log(database.settings(), journal);
    openDay(log);
    test::moveTo(log.history(), 2);
    log.history().setComment(QStringLiteral("visto"));
    openDay(log);
    EXPECT_EQ(test::commentsOf(database, "primeiro"), Comments{QByteArray("visto")});
    EXPECT_EQ(log.history().data(log.history().index(2, HistoryDataSet::COMENTARIO)).toString(),
              QStringLiteral("visto"));
}

TEST_F(History, PendingCommentIsWrittenWhenTheDataModuleEnds)
{
    {
        test::EventLogAndHistory log(database.settings(), journal);
        openDay(log);
        log.history().setComment(QStringLiteral("até amanhã"));
    }
    EXPECT_EQ(test::commentsOf(database, "terceiro"), Comments{QByteArray("at\xE9 amanh\xE3")});
}

TEST_F(History, ClearedCommentIsStoredAsNull)
{
    test::insertEvents(database, {{at(day, 11), "Z", "comentado", QByteArray("antigo")}});
    test::EventLogAndHistory log(database.settings(), journal);
    openDay(log);
    HistoryDataSet& set = log.history();
    test::moveTo(set, rowOf(set, "comentado"));
    EXPECT_EQ(set.comment(), QStringLiteral("antigo"));
    set.setComment(QString());
    test::moveTo(set, rowOf(set, "primeiro"));
    EXPECT_EQ(test::commentsOf(database, "comentado"), Comments{std::nullopt});
}

TEST_F(History, OnlyTheEditedOneOfTwoEqualRowsChanges)
{
    test::insertEvents(database,
                       {{at(day, 12), "ZONA 4", "gêmeo"}, {at(day, 12), "ZONA 4", "gêmeo"}});
    test::EventLogAndHistory log(database.settings(), journal);
    openDay(log);
    HistoryDataSet& set = log.history();
    const int twin = rowOf(set, QString::fromUtf8("gêmeo"));
    test::moveTo(set, twin);
    set.setComment(QStringLiteral("só este"));
    test::moveTo(set, twin + 1);
    // The second comment goes to the other twin, whose comment is still NULL.
    set.setComment(QStringLiteral("e este outro"));
    test::moveTo(set, 0);

    auto comments = test::commentsOf(database, QString::fromUtf8("gêmeo"));
    std::sort(comments.begin(), comments.end());
    EXPECT_EQ(comments, (Comments{QByteArray("e este outro"), QByteArray("s\xF3 este")}));
}

TEST_F(History, CharacterOutsideTheCodePageIsStoredAsQuestionMark)
{
    test::EventLogAndHistory log(database.settings(), journal);
    openDay(log);
    log.history().setComment(QString::fromUtf8("R$ 5 € — ok ✓ 中"));
    test::moveTo(log.history(), 1);
    EXPECT_EQ(test::commentsOf(database, "terceiro"),
              Comments{QByteArray("R$ 5 \x80 \x97 ok ? ?")});
}

TEST_F(History, LineBreaksAreStoredAsWindowsLineBreaks)
{
    test::EventLogAndHistory log(database.settings(), journal);
    openDay(log);
    log.history().setComment(QStringLiteral("linha 1\nlinha 2"));
    test::moveTo(log.history(), 1);
    EXPECT_EQ(test::commentsOf(database, "terceiro"), Comments{QByteArray("linha 1\r\nlinha 2")});
    openDay(log);
    EXPECT_EQ(log.history().comment(), QStringLiteral("linha 1\nlinha 2"));
}

TEST_F(History, EmptyListTakesNoComment)
{
    test::EventLogAndHistory log(database.settings(), journal);
    test::openHistory(log, at(day.addDays(-30)), at(day.addDays(-29)));
    ASSERT_EQ(log.history().rowCount(), 0);
    EXPECT_FALSE(log.history().setComment(QStringLiteral("fantasma")));
    EXPECT_FALSE(log.history().isPending());
    openDay(log);
    EXPECT_EQ(database.rowCount(), 4) << "the three rows and the start entry, nothing else";
}

TEST_F(History, CommentChangedElsewhereMeanwhileIsNotOverwritten)
{
    test::EventLogAndHistory log(database.settings(), journal);
    openDay(log);
    HistoryDataSet& set = log.history();
    set.setComment(QStringLiteral("meu"));
    test::setCommentElsewhere(database, "terceiro", "de outra estação");

    try {
        test::moveTo(set, 1);
        FAIL() << "the post went through";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), HistorySource::lostUpdateMessage());
    }
    EXPECT_TRUE(set.isPending()) << "the edit stays pending";
    EXPECT_EQ(set.currentRow(), 0) << "the edited row stays current";
    EXPECT_EQ(set.comment(), QStringLiteral("meu"));
    EXPECT_EQ(test::commentsOf(database, "terceiro"), Comments{QByteArray("de outra estação")});

    // The operator gives the edit up; then the list moves again.
    set.cancel();
    EXPECT_FALSE(set.isPending());
    EXPECT_NO_THROW(test::moveTo(set, 1));
}

TEST_F(History, CommentOnARowLockedElsewhereFailsAndStaysPending)
{
    test::EventLogAndHistory log(database.settings(), journal);
    openDay(log);
    const auto other = database.attach();
    FbTransaction otherTransaction(*other);
    otherTransaction.start();
    other->executeImmediate(otherTransaction,
                            "update HISTORICO set LOCAL = LOCAL where MENSAGEM = 'terceiro'");

    log.history().setComment(QStringLiteral("travado"));
    EXPECT_THROW(test::moveTo(log.history(), 1), Error);
    EXPECT_TRUE(log.history().isPending());
    otherTransaction.rollback();

    test::moveTo(log.history(), 1);
    EXPECT_EQ(test::commentsOf(database, "terceiro"), Comments{QByteArray("travado")});
}

TEST_F(History, RowsKeepComingAfterACommentWasCommitted)
{
    std::vector<EventRow> many;
    for (int i = 0; i < 250; ++i)
        many.push_back({at(day.addDays(-2), 0, i / 60, i % 60), "Z", QStringLiteral("n%1").arg(i)});
    test::insertEvents(database, many);
    test::EventLogAndHistory log(database.settings(), journal);
    test::openHistory(log, at(day.addDays(-2)), at(day.addDays(-1)));
    HistoryDataSet& set = log.history();
    ASSERT_EQ(set.rowCount(), HistoryDataSet::fetchBatch);
    set.setComment(QStringLiteral("no meio da leitura"));
    test::moveTo(set, 1);

    while (set.canFetchMore({}))
        test::fetchMore(set);
    EXPECT_EQ(set.rowCount(), 250);
    EXPECT_EQ(set.data(set.index(249, HistoryDataSet::MENSAGEM)).toString(), QStringLiteral("n0"));
    EXPECT_EQ(test::commentsOf(database, "n249"), Comments{QByteArray("no meio da leitura")});
}

TEST(HistoryLargeTable, WideWindowShowsTheFirstRowsWithoutFetchingTheRest)
{
    ScratchDatabase database;
    database.execute({QStringLiteral(
        "execute block as\n"
        "declare i integer = 0;\n"
        "begin\n"
        "  while (i < 100000) do\n"
        "  begin\n"
        "    insert into HISTORICO (DATA, LOCAL, MENSAGEM)\n"
        "    values (dateadd(:i second to timestamp '2025-01-01 00:00:00'), 'ZONA',\n"
        "            'evento ' || :i);\n"
        "    i = i + 1;\n"
        "  end\n"
        "end")});
    ASSERT_EQ(database.rowCount(), 100000);

    Journal journal;
    test::EventLogAndHistory log(database.settings(), journal);
    test::openHistory(log, at(QDate(2024, 12, 31)), at(QDate(2025, 12, 31)));
    HistoryDataSet& set = log.history();
    EXPECT_EQ(set.rowCount(), HistoryDataSet::fetchBatch);
    EXPECT_TRUE(set.canFetchMore({}));
    EXPECT_EQ(set.data(set.index(0, HistoryDataSet::MENSAGEM)).toString(),
              QStringLiteral("evento 99999"));

    test::fetchMore(set);
    EXPECT_EQ(set.rowCount(), 2 * HistoryDataSet::fetchBatch);
    EXPECT_TRUE(set.canFetchMore({}));
}

TEST(HistoryNeverConnected, OpenHistoryFailsWithTransactionIsNotActive)
{
    ConnectionSettings settings = ScratchDatabase().settings();
    settings.database = QStringLiteral("127.0.0.1:/nonexistent/vorlen-history.fdb");
    Journal journal;
    test::EventLogAndHistory log(settings, journal);
    ASSERT_FALSE(log.historyState().everAttached);
    try {
        test::openHistory(log, QDateTime::currentDateTime().addDays(-7),
                          QDateTime::currentDateTime());
        FAIL() << "the query ran";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Transaction is not active"));
    }
    EXPECT_FALSE(log.history().isOpen());
    EXPECT_EQ(log.history().rowCount(), 0);
}

TEST(HistoryRefused, QueryOnATableWithoutCommentLeavesTheSetClosed)
{
    ScratchDatabase database({QStringLiteral("create table HISTORICO (\n"
                                             "  DATA TIMESTAMP,\n"
                                             "  LOCAL VARCHAR(150) CHARACTER SET ISO8859_1,\n"
                                             "  MENSAGEM VARCHAR(200) CHARACTER SET ISO8859_1)")});
    Journal journal;
    test::EventLogAndHistory log(database.settings(), journal);
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_THROW(test::openHistory(log, now.addDays(-1), now.addDays(1)), Error);
    EXPECT_FALSE(log.history().isOpen());
    EXPECT_EQ(log.history().rowCount(), 0);
    EXPECT_TRUE(log.historyState().transactionActive)
        << "a refused statement leaves the connection alone";
}

// The end of the history waits for a server that does not answer only as long as it is given;
// once the server answers, the comment it was storing is stored all the same.
TEST(HistoryEnd, WaitsOnlyAsLongAsItIsGiven)
{
    ScratchDatabase database;
    test::ServerRelay relay(QStringLiteral("127.0.0.1"), 0);
    const ConnectionSettings account = database.settings();
    ConnectionSettings settings =
        ConnectionSettings::forServer(QStringLiteral("127.0.0.1:%1").arg(relay.port()),
                                      database.connectionString().section(QLatin1Char(':'), 1),
                                      account.userName, account.password);
    settings.wire.silenceTimeoutSeconds = 600;
    Journal journal;
    test::EventLogAndHistory log(settings, journal);
    const QDateTime now = QDateTime::currentDateTime();
    test::openHistory(log, now.addDays(-1), now.addDays(1));
    ASSERT_TRUE(log.history().setComment(QStringLiteral("pendente no fim")));
    relay.stall();
    EXPECT_FALSE(log.finishHistory(std::chrono::milliseconds(500)));
    relay.resume();
    EXPECT_TRUE(log.finishHistory(std::chrono::seconds(60)));
    EXPECT_EQ(test::commentsOf(database, "Sistema inicializado"),
              Comments{QByteArray("pendente no fim")});
}

} // namespace
} // namespace vorlen
