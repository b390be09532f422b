#include "common/Clock.h"
#include "eventlog/DB.h"
#include "eventlog/JournalWriter.h"
#include "journal/Journal.h"
#include "support/CaseTable.h"
#include "support/HistoryFixtures.h"
#include "support/PinnedClock.h"
#include "support/ScratchDatabase.h"

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>

namespace vorlen {
namespace {

using namespace std::chrono_literals;
using test::PinnedClock;
using test::ScratchDatabase;

QByteArray latin1(const char* text)
{
    return QByteArray(text);
}

const QDateTime someMoment(QDate(2026, 3, 14), QTime(15, 9, 26));

TEST(LogEvent, StartEntryIsTheFirstRowOfARun)
{
    ScratchDatabase database;
    PinnedClock clock(someMoment);
    Journal journal;
    {
        test::EventLogAndHistory log(database.settings(), journal);
        const HistorySource::State history = log.historyState();
        EXPECT_TRUE(history.attached);
        EXPECT_TRUE(history.everAttached);
        EXPECT_TRUE(history.transactionActive);
        log.LogEvent(QStringLiteral("PORTARIA"), QStringLiteral("Alarme"));
    }
    const auto rows = database.historico();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].local, latin1("SISTEMA"));
    EXPECT_EQ(rows[0].mensagem, latin1("Sistema inicializado"));
    EXPECT_EQ(rows[0].data, someMoment);
    EXPECT_FALSE(rows[0].comentario.has_value());
    EXPECT_EQ(rows[1].local, latin1("PORTARIA"));
    EXPECT_EQ(rows[1].mensagem, latin1("Alarme"));
    EXPECT_FALSE(rows[1].comentario.has_value());
}

TEST(LogEvent, EveryByteValueSurvivesTheRoundTrip)
{
    ScratchDatabase database;
    // 256 characters do not fit LOCAL (150), so they go in two halves.
    QString all;
    QByteArray allBytes;
    for (int value = 0; value <= 0xFF; ++value) {
        all.append(QChar(value));
        allBytes.append(static_cast<char>(value));
    }
    Journal journal;
    {
        test::EventLogAndHistory log(database.settings(), journal);
        log.LogEvent(all.left(128), all.left(128));
        log.LogEvent(all.mid(128), all.mid(128));
    }
    const auto rows = database.historico();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].local, allBytes.left(128));
    EXPECT_EQ(rows[1].mensagem, allBytes.left(128));
    EXPECT_EQ(rows[2].local, allBytes.mid(128));
    EXPECT_EQ(rows[2].mensagem, allBytes.mid(128));
}

struct LengthCase
{
    const char* name;
    qsizetype localLength;
    qsizetype mensagemLength;
    qsizetype storedLocal;
    qsizetype storedMensagem;
};

NAMED_CASE_TABLE(LogEventLength, LengthCase);

// A text longer than its column is kept cut to the column's length instead of being lost.
TEST_P(LogEventLength, StoresTextsWholeOrCutToTheColumn)
{
    const LengthCase& c = GetParam();
    // Distinct characters, so that a cut at the wrong end would show.
    auto text = [](qsizetype length) {
        QString s;
        for (qsizetype i = 0; i < length; ++i)
            s.append(QChar(char16_t(u'A' + i % 26)));
        return s;
    };
    ScratchDatabase database;
    Journal journal;
    {
        test::EventLogAndHistory log(database.settings(), journal);
        log.LogEvent(text(c.localLength), text(c.mensagemLength));
    }
    const auto rows = database.historico();
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_TRUE(rows[1].local.has_value()) << "stored as NULL";
    ASSERT_TRUE(rows[1].mensagem.has_value()) << "stored as NULL";
    EXPECT_EQ(*rows[1].local, text(c.storedLocal).toLatin1());
    EXPECT_EQ(*rows[1].mensagem, text(c.storedMensagem).toLatin1());
}

INSTANTIATE_TEST_SUITE_P(Cases, LogEventLength,
                         testing::Values(LengthCase{"EmptyMensagemIsEmptyNotNull", 7, 0, 7, 0},
                                         LengthCase{"EmptyLocalIsEmptyNotNull", 0, 5, 0, 5},
                                         LengthCase{"Mensagem200IsWhole", 32, 200, 32, 200},
                                         LengthCase{"Mensagem201IsCut", 32, 201, 32, 200},
                                         LengthCase{"LongestDatagramIsCut", 32, 8155, 32, 200},
                                         LengthCase{"Local150IsWhole", 150, 1, 150, 1},
                                         LengthCase{"Local151IsCut", 151, 1, 150, 1}),
                         test::caseName);

class LogEventTime : public testing::TestWithParam<QTime>
{};

TEST_P(LogEventTime, DataIsTheLocalTimeInWholeSeconds)
{
    const QTime time = GetParam();
    const QDate date(2026, 12, 31);
    ScratchDatabase database;
    PinnedClock clock(QDateTime(date, time));
    Journal journal;
    {
        test::EventLogAndHistory log(database.settings(), journal);
    }
    const auto rows = database.historico();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].data, QDateTime(date, QTime(time.hour(), time.minute(), time.second())));
}

INSTANTIATE_TEST_SUITE_P(Times, LogEventTime,
                         testing::Values(QTime(0, 0, 0, 0), QTime(12, 34, 56, 789),
                                         QTime(23, 59, 59, 999)));

struct RefusalCase
{
    const char* name;
    QStringList definition;
    // Rows that the refused entry must leave, and whether another entry is still accepted.
    qint64 rowsAfterRefusal;
    bool acceptsOtherEntries;
};

NAMED_CASE_TABLE(LogEventRefused, RefusalCase);

// No append is ever half-done: the refused entry leaves no row and no open transaction, and the
// event log stays usable.
TEST_P(LogEventRefused, LeavesNoRowAndNoOpenTransaction)
{
    const RefusalCase& c = GetParam();
    ScratchDatabase database(c.definition);
    Journal journal;
    test::EventLogAndHistory log(database.settings(), journal);
    log.LogEvent(QStringLiteral("ZONA 1"), QStringLiteral("recusada"));
    ASSERT_TRUE(log.writer().waitUntilWritten(30s));

    EXPECT_TRUE(log.historyState().attached);
    EXPECT_TRUE(log.historyState().transactionActive);
    EXPECT_EQ(database.rowCount(), c.rowsAfterRefusal);

    // The server's view: the event log's attachments hold only the history transaction; no
    // append is left open. The server's own attachments (MON$SYSTEM_FLAG, its garbage collector
    // say) come and go with transactions of their own, and are no part of it.
    {
        const auto observer = database.attach();
        FbTransaction transaction(*observer);
        transaction.start();
        FbStatement query(*observer,
                          QStringLiteral("select count(*) from MON$TRANSACTIONS t "
                                         "join MON$ATTACHMENTS a "
                                         "on a.MON$ATTACHMENT_ID = t.MON$ATTACHMENT_ID "
                                         "where t.MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                                         "and a.MON$SYSTEM_FLAG = 0"));
        query.prepare(transaction);
        FbCursor cursor = query.openCursor(transaction);
        ASSERT_TRUE(cursor.fetch());
        EXPECT_EQ(cursor.integer(0), 1);
    }

    log.LogEvent(QStringLiteral("ZONA 2"), QStringLiteral("aceita"));
    ASSERT_TRUE(log.writer().waitUntilWritten(30s));
    EXPECT_EQ(database.rowCount(), c.rowsAfterRefusal + (c.acceptsOtherEntries ? 1 : 0));
}

QStringList withHistorico(const QStringList& more)
{
    return ScratchDatabase::historicoDefinition() + more;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogEventRefused,
    testing::Values(
        RefusalCase{"TableWithoutLocal",
                    {QStringLiteral("create table HISTORICO (DATA TIMESTAMP, "
                                    "MENSAGEM VARCHAR(200) CHARACTER SET ISO8859_1, "
                                    "COMENTARIO BLOB SUB_TYPE 0)")},
                    0,
                    false},
        RefusalCase{"CheckConstraint",
                    withHistorico({QStringLiteral("alter table HISTORICO add constraint RECUSA "
                                                  "check (MENSAGEM <> 'recusada')")}),
                    1, true},
        // The row is already written when the trigger fails, so the undo must take it back.
        RefusalCase{"TriggerAfterTheRowWasWritten",
                    withHistorico({QStringLiteral("create exception RECUSA 'entrada recusada'"),
                                   QStringLiteral("create trigger HISTORICO_RECUSA for HISTORICO "
                                                  "after insert as begin "
                                                  "if (NEW.MENSAGEM = 'recusada') then "
                                                  "exception RECUSA; end")}),
                    1, true}),
    test::caseName);

TEST(LogEvent, WrongPasswordLosesEntriesWithoutAWord)
{
    ScratchDatabase database;
    ConnectionSettings settings = database.settings();
    settings.password += QStringLiteral("-wrong");
    Journal journal;
    {
        test::EventLogAndHistory log(settings, journal);
        const HistorySource::State history = log.historyState();
        EXPECT_FALSE(history.attached);
        EXPECT_FALSE(history.everAttached);
        EXPECT_FALSE(history.transactionActive);
        log.LogEvent(QStringLiteral("PORTARIA"), QStringLiteral("Alarme"));
        ASSERT_TRUE(log.writer().waitUntilWritten(30s));
        EXPECT_FALSE(log.historyState().attached);
        EXPECT_EQ(log.waitingEntries(), 2u) << "the entries wait in the journal";
    }
    EXPECT_EQ(database.rowCount(), 0);
}

TEST(LogEvent, UnknownDatabaseLosesEntriesWithoutAWord)
{
    ScratchDatabase database;
    ConnectionSettings settings = database.settings();
    settings.database += QStringLiteral(".missing");
    Journal journal;
    test::EventLogAndHistory log(settings, journal);
    EXPECT_FALSE(log.historyState().attached);
    log.LogEvent(QStringLiteral("PORTARIA"), QStringLiteral("Alarme"));
    ASSERT_TRUE(log.writer().waitUntilWritten(30s));
    EXPECT_FALSE(log.historyState().attached);
    EXPECT_EQ(log.waitingEntries(), 2u);
}

std::vector<QByteArray> mensagens(const ScratchDatabase& database)
{
    std::vector<QByteArray> texts;
    for (const auto& row : database.historico())
        texts.push_back(row.mensagem.value_or(QByteArray("<NULL>")));
    return texts;
}

// Many entries waiting go in together, in order, each with its own time of receipt.
TEST(JournalLog, WritesWaitingEntriesInOrderWithTheirOwnTimes)
{
    ScratchDatabase database;
    Journal journal;
    for (int i = 0; i < 1200; ++i)
        ASSERT_TRUE(journal.appendAlarm(someMoment.addSecs(i), "Sala", QByteArray::number(i)));
    {
        test::EventLogAndHistory log(database.settings(), journal);
        ASSERT_TRUE(log.writer().waitUntilWritten(60s));
        EXPECT_EQ(journal.unloggedCount(), 0u);
    }
    const auto rows = database.historico();
    ASSERT_EQ(rows.size(), 1201u);
    for (int i = 0; i < 1200; ++i) {
        EXPECT_EQ(rows[i].mensagem, QByteArray::number(i));
        EXPECT_EQ(rows[i].data, someMoment.addSecs(i));
    }
    EXPECT_EQ(rows.back().mensagem, QByteArray("Sistema inicializado"));
}

// After a crash nobody knows whether the last commit took effect: an entry that may be logged
// is written only if it is not there yet.
TEST(JournalLog, EntryOfUnknownOutcomeIsWrittenOnce)
{
    ScratchDatabase database;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal"));
    const QString copy = dir.filePath(QStringLiteral("copy"));
    const QDateTime first = someMoment;
    const QDateTime second = someMoment.addSecs(1);
    {
        Journal crashed(path);
        crashed.open();
        ASSERT_TRUE(crashed.appendAlarm(first, "Sala 1", "gravado antes da queda"));
    }
    {
        // The commit took effect, and the crash came before the journal heard of it.
        ASSERT_TRUE(QFile::copy(path, copy));
        Journal crashed(copy);
        crashed.open();
        JournalWriter(database.settings(), crashed).write();
    }
    {
        Journal crashed(path);
        crashed.open();
        ASSERT_TRUE(crashed.appendAlarm(second, "Sala 2", "nunca gravado"));
    }

    Journal journal(path);
    journal.open();
    {
        test::EventLogAndHistory log(database.settings(), journal);
    }
    EXPECT_EQ(mensagens(database),
              (std::vector<QByteArray>{"gravado antes da queda", "nunca gravado",
                                       "Sistema inicializado"}));
    EXPECT_EQ(journal.unloggedCount(), 0u);
}

// A refused entry is left out (and said on standard error) without holding back the others.
TEST(JournalLog, RefusedEntryDoesNotHoldBackTheOthers)
{
    ScratchDatabase database(withHistorico({QStringLiteral(
        "alter table HISTORICO add constraint RECUSA check (MENSAGEM <> 'recusada')")}));
    Journal journal;
    for (const char* text : {"antes", "recusada", "depois"})
        ASSERT_TRUE(journal.appendAlarm(someMoment, "Sala", text));
    JournalWriter writer(database.settings(), journal);
    EXPECT_TRUE(writer.write());
    EXPECT_TRUE(writer.isLogWritable()) << "the last entry was written";
    EXPECT_EQ(mensagens(database), (std::vector<QByteArray>{"antes", "depois"}));
    EXPECT_EQ(journal.unloggedCount(), 0u);
}

} // namespace
} // namespace vorlen
