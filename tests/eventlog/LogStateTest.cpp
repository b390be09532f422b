// What the event log's writer tells about its own state: whether its latest append worked, and
// why not; and what the start's failure carries.
#include "common/Error.h"
#include "eventlog/DB.h"
#include "journal/Journal.h"
#include "support/CaseTable.h"
#include "support/HistoryFixtures.h"
#include "support/JournalLog.h"
#include "support/ScratchDatabase.h"

#include <QDateTime>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace vorlen {
namespace {

using test::JournalLog;
using test::ScratchDatabase;

// Every logStateChanged of a writer, in order.
struct StateChanges
{
    explicit StateChanges(JournalWriter& log)
    {
        QObject::connect(
            &log, &JournalWriter::logStateChanged,
            [this](bool writable, const QString& cause) { changes.emplace_back(writable, cause); });
    }
    std::vector<std::pair<bool, QString>> changes;
};

struct StartCase
{
    const char* name;
    void (*spoil)(ConnectionSettings&);
    bool writable;
    // Part of the server's words for the failure, lower case.
    const char* cause;
};

NAMED_CASE_TABLE(LogStateAtStart, StartCase);

// The start entry's fate is there to be read once the log exists, since nobody could listen to it
// yet; the next entries change nothing while the state stays the same.
TEST_P(LogStateAtStart, IsTheStartEntrysAndChangesOnlyWithIt)
{
    const StartCase& c = GetParam();
    ScratchDatabase database;
    ConnectionSettings settings = database.settings();
    c.spoil(settings);
    JournalLog start(settings);
    JournalWriter& log = start.writer;
    EXPECT_EQ(log.isLogWritable(), c.writable);
    EXPECT_TRUE(log.logFailure().toLower().contains(QString::fromLatin1(c.cause)))
        << log.logFailure().toStdString();
    EXPECT_EQ(log.logFailure().isEmpty(), c.writable);

    StateChanges seen(log);
    start.LogEvent(QStringLiteral("ZONA 1"), QStringLiteral("alarme"));
    start.LogEvent(QStringLiteral("ZONA 1"), QStringLiteral("alarme"));
    EXPECT_EQ(log.isLogWritable(), c.writable);
    EXPECT_TRUE(seen.changes.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, LogStateAtStart,
                         testing::Values(StartCase{"Healthy", [](ConnectionSettings&) {}, true, ""},
                                         StartCase{"WrongPassword",
                                                   [](ConnectionSettings& s) {
                                                       s.password += QStringLiteral("-wrong");
                                                   },
                                                   false, "password"},
                                         StartCase{"UnknownDatabase",
                                                   [](ConnectionSettings& s) {
                                                       s.database += QStringLiteral(".missing");
                                                   },
                                                   false, "missing"}),
                         test::caseName);

// A refused entry makes the log unwritable with the server's reason; the next entry that is
// written makes it writable again, each change told once.
TEST(LogState, RefusedEntryThenWrittenOne)
{
    ScratchDatabase database(
        ScratchDatabase::historicoDefinition() +
        QStringList{QStringLiteral(
            "alter table HISTORICO add constraint RECUSA check (MENSAGEM <> 'recusada')")});
    JournalLog start(database.settings());
    JournalWriter& log = start.writer;
    StateChanges seen(log);

    start.LogEvent(QStringLiteral("ZONA 1"), QStringLiteral("recusada"));
    start.LogEvent(QStringLiteral("ZONA 1"), QStringLiteral("recusada"));
    ASSERT_EQ(seen.changes.size(), 1u);
    EXPECT_FALSE(seen.changes[0].first);
    EXPECT_TRUE(seen.changes[0].second.contains(QStringLiteral("RECUSA")))
        << seen.changes[0].second.toStdString();
    EXPECT_FALSE(log.isLogWritable());
    EXPECT_EQ(log.logFailure(), seen.changes[0].second);

    start.LogEvent(QStringLiteral("ZONA 2"), QStringLiteral("aceita"));
    ASSERT_EQ(seen.changes.size(), 2u);
    EXPECT_EQ(seen.changes[1], std::make_pair(true, QString()));
    EXPECT_TRUE(log.isLogWritable());
    EXPECT_TRUE(log.logFailure().isEmpty());
}

// The start that fails because the login was refused keeps the design's text; where the settings
// that held the account could not be read, the error carries why and what mends it, for the
// box's details.
TEST(StartFailure, CarriesWhyTheSettingsCouldNotBeRead)
{
    ScratchDatabase database;
    for (const QString& why : {QString(), QStringLiteral("The settings file cannot be read")}) {
        ConnectionSettings settings = database.settings();
        settings.password += QStringLiteral("-wrong");
        settings.unreadableSettings = why;
        Journal journal;
        test::EventLogAndHistory log(settings, journal);
        const QDateTime now = QDateTime::currentDateTime();
        try {
            test::openHistory(log, now.addDays(-7), now);
            ADD_FAILURE() << "the history opened";
        } catch (const Error& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Transaction is not active"));
            EXPECT_EQ(error.details(), why);
        }
    }
}

} // namespace
} // namespace vorlen
