#include "journal/Journal.h"

#include "common/Error.h"
#include "journal/JournalIdentities.h"
#include "support/CaseTable.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>

namespace vorlen {
namespace {

const QDateTime moment(QDate(2026, 12, 17), QTime(7, 15, 2, 345));

std::vector<QByteArray> mensagens(const std::vector<JournalEntry>& entries)
{
    std::vector<QByteArray> texts;
    for (const JournalEntry& entry : entries)
        texts.push_back(entry.mensagem);
    return texts;
}

class JournalFile : public testing::Test
{
protected:
    QString path() const { return dir.filePath(QStringLiteral("state/vorlen/journal")); }
    qint64 size() const { return QFileInfo(path()).size(); }

    QTemporaryDir dir;
};

// What a run acknowledged and never logged, or never showed, is there again for the next run,
// with its own times and in order.
TEST_F(JournalFile, NextRunGetsBackWhatWasNeitherLoggedNorShown)
{
    {
        Journal journal(path());
        journal.open();
        ASSERT_TRUE(journal.appendAlarm(moment, "Sala 1", "um"));
        ASSERT_TRUE(journal.appendProgramEntry(moment.addSecs(1), "SISTEMA", "Sistema finalizado"));
        ASSERT_TRUE(journal.appendAlarm(moment.addSecs(2), "Sala 2", "dois"));
        ASSERT_TRUE(journal.appendAlarm(moment.addSecs(3), QByteArray("Sala\0 3", 7), "tr\xEAs"));
        const auto first = journal.unloggedEntries();
        journal.markLogged(first[1].sequence);
        journal.markShown(first[2].sequence);
    }
    Journal again(path());
    again.open();
    const auto unlogged = again.unloggedEntries();
    EXPECT_EQ(mensagens(unlogged), (std::vector<QByteArray>{"dois", "tr\xEAs"}));
    ASSERT_EQ(unlogged.size(), 2u);
    EXPECT_EQ(unlogged[0].received, moment.addSecs(2)) << "to the millisecond";
    EXPECT_EQ(unlogged[1].local, QByteArray("Sala\0 3", 7));
    for (const JournalEntry& entry : unlogged)
        EXPECT_TRUE(entry.maybeLogged) << "its commit may have happened before the end";
    EXPECT_EQ(mensagens(again.unshownAlarms()), std::vector<QByteArray>{"tr\xEAs"});

    // New entries follow the old ones.
    ASSERT_TRUE(again.appendAlarm(moment.addSecs(4), "Sala 4", "quatro"));
    EXPECT_GT(again.unloggedEntries().back().sequence, unlogged.back().sequence);
}

TEST_F(JournalFile, IsEmptiedOnceEverythingIsLoggedAndShown)
{
    Journal journal(path());
    journal.open();
    ASSERT_TRUE(journal.appendAlarm(moment, "Sala", "um"));
    const quint64 sequence = journal.unloggedEntries().front().sequence;
    journal.markLogged(sequence);
    EXPECT_GT(size(), 0) << "shown yet";
    journal.markShown(sequence);
    EXPECT_EQ(size(), 0);

    // And it goes on from there.
    ASSERT_TRUE(journal.appendAlarm(moment, "Sala", "dois"));
    Journal copy(path() + QStringLiteral(".copy"));
    QFile::copy(path(), path() + QStringLiteral(".copy"));
    copy.open();
    EXPECT_EQ(mensagens(copy.unshownAlarms()), std::vector<QByteArray>{"dois"});
}

TEST_F(JournalFile, OnlyTheUserReadsIt)
{
    Journal journal(path());
    journal.open();
    struct stat file = {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    struct stat folder = {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path()).absolutePath()).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

// A second copy of the program would show and log the first one's alarms again.
TEST_F(JournalFile, OneCopyOfTheProgramAtATime)
{
    Journal first(path());
    first.open();
    Journal second(path());
    EXPECT_THROW(second.open(), Error);
}

struct TornCase
{
    const char* name;
    // Damages the last of two records; `whole` is where the first one ends.
    std::function<void(QByteArray&, qint64 whole)> damage;
};

NAMED_CASE(TornCase);

class JournalTornTail : public JournalFile, public testing::WithParamInterface<TornCase>
{};

// A crash in the middle of a write leaves a record cut short: it is detected, left out and cut
// off, and everything before it stays.
TEST_P(JournalTornTail, IsLeftOutAndCutOff)
{
    qint64 whole = 0;
    {
        Journal journal(path());
        journal.open();
        ASSERT_TRUE(journal.appendAlarm(moment, "Sala 1", "inteiro"));
        whole = size();
        ASSERT_TRUE(journal.appendAlarm(moment, "Sala 2", "rasgado"));
    }
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    GetParam().damage(bytes, whole);
    file.resize(0);
    file.write(bytes);
    file.close();

    Journal again(path());
    again.open();
    EXPECT_EQ(mensagens(again.unloggedEntries()), std::vector<QByteArray>{"inteiro"});
    EXPECT_EQ(size(), whole) << "the torn tail is cut off";
    ASSERT_TRUE(again.appendAlarm(moment, "Sala 3", "depois"));
}

INSTANTIATE_TEST_SUITE_P(Damage, JournalTornTail,
                         testing::Values(TornCase{"CutInTheHeader",
                                                  [](QByteArray& b, qint64 whole) {
                                                      b.truncate(whole + 5);
                                                  }},
                                         TornCase{"CutInTheBody",
                                                  [](QByteArray& b, qint64) {
                                                      b.chop(3);
                                                  }},
                                         TornCase{"FlippedByte",
                                                  [](QByteArray& b, qint64) {
                                                      b[b.size() - 2] ^= 0x20;
                                                  }}),
                         test::caseName);

TEST(JournalBound, PastItsBoundKeepsAlarmsInMemoryOnlyAndCounts)
{
    Journal journal({}, 2);
    EXPECT_TRUE(journal.appendAlarm(moment, "a", "1"));
    EXPECT_TRUE(journal.appendAlarm(moment, "a", "2"));
    EXPECT_FALSE(journal.appendAlarm(moment, "a", "3"));
    EXPECT_EQ(journal.refusedCount(), 1u);
    EXPECT_FALSE(journal.isStoring());
    // Shown and logged all the same.
    EXPECT_EQ(mensagens(journal.unshownAlarms()), (std::vector<QByteArray>{"1", "2", "3"}));
    EXPECT_EQ(mensagens(journal.unloggedEntries()), (std::vector<QByteArray>{"1", "2", "3"}));
    // Room again once they are shown and logged.
    const quint64 last = journal.unloggedEntries().back().sequence;
    journal.markShown(last);
    journal.markLogged(last);
    EXPECT_TRUE(journal.appendAlarm(moment, "a", "4"));
    EXPECT_TRUE(journal.isStoring());
}

std::vector<QByteArray> allBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return {file.readAll()};
}

void replaceContents(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Damage in the middle of the file (a bad sector, a stray write) costs only the record it hits:
// the records after it are kept, and the damage is gone from the file afterwards.
TEST_F(JournalFile, DamageInTheMiddleIsSkippedAndTheRecordsAfterItKept)
{
    qint64 second = 0;
    {
        Journal journal(path());
        journal.open();
        ASSERT_TRUE(journal.appendAlarm(moment, "Sala 1", "um"));
        ASSERT_TRUE(journal.appendAlarm(moment, "Sala 2", "dois"));
        second = size() - 10; // inside the second record's body
        ASSERT_TRUE(journal.appendAlarm(moment, "Sala 3", "tr\xEAs"));
    }
    QByteArray bytes = allBytes(path()).front();
    bytes[second] = static_cast<char>(bytes[second] ^ 0x5a);
    replaceContents(path(), bytes);

    for (int run = 0; run < 2; ++run) {
        Journal again(path());
        again.open();
        EXPECT_EQ(mensagens(again.unloggedEntries()), (std::vector<QByteArray>{"um", "tr\xEAs"}))
            << "run " << run;
    }
}

// The file may not grow on; a record cut short by it goes at once, so that the records written
// after it are not held back behind it at the next start. The alarm that did not fit is kept
// in memory: it is shown and logged, but may not be acknowledged.
TEST_F(JournalFile, AWriteCutShortIsTakenBackAndTheAlarmKeptInMemory)
{
    std::vector<std::pair<bool, QString>> states;
    qint64 whole = 0;
    {
        Journal journal(path());
        journal.open();
        journal.setStoringObserver(
            [&](bool storing, const QString& cause) { states.emplace_back(storing, cause); });
        ASSERT_TRUE(journal.appendAlarm(moment, "Sala 1", "cabe"));
        whole = size();
        {
            // A file-size limit makes the next write short, as a disk that fills up does.
            const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
            rlimit before{};
            ::getrlimit(RLIMIT_FSIZE, &before);
            rlimit small = before;
            small.rlim_cur = static_cast<rlim_t>(whole + 10);
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            EXPECT_FALSE(journal.appendAlarm(moment, "Sala 2", "n\xE3o cabe"));
            ::setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, ignored);
        }
        EXPECT_EQ(size(), whole) << "the part of the record that went in is taken back";
        EXPECT_FALSE(journal.isStoring());
        const auto unshown = journal.unshownAlarms();
        ASSERT_EQ(unshown.size(), 2u);
        EXPECT_FALSE(unshown.back().stored);
        EXPECT_EQ(journal.unloggedEntries().back().mensagem, QByteArray("n\xE3o cabe"));

        ASSERT_TRUE(journal.appendAlarm(moment, "Sala 3", "cabe de novo"));
        EXPECT_TRUE(journal.isStoring());
    }
    ASSERT_EQ(states.size(), 2u);
    EXPECT_FALSE(states[0].first);
    EXPECT_FALSE(states[0].second.isEmpty()) << "the system's reason";
    EXPECT_TRUE(states[1].first);

    Journal again(path());
    again.open();
    EXPECT_EQ(mensagens(again.unloggedEntries()),
              (std::vector<QByteArray>{"cabe", "cabe de novo"}));
}

// Under a steady stream something always waits; the file still keeps to its bound: what is done
// with moves out once it passes compactionBytes, and the waiting entries go on in a fresh file.
TEST_F(JournalFile, StaysSmallUnderASteadyStream)
{
    const QByteArray text(900, 'x');
    qint64 largest = 0;
    std::vector<QByteArray> waiting;
    {
        Journal journal(path());
        journal.open();
        const quint64 identity = journal.identity();
        for (int i = 0; i < 6000; ++i) {
            ASSERT_TRUE(journal.appendAlarm(moment, "Sala", text + QByteArray::number(i)));
            const auto unshown = journal.unshownAlarms();
            journal.markShown(unshown.back().sequence);
            // The log stays 50 entries behind.
            const auto unlogged = journal.unloggedEntries();
            if (unlogged.size() > 50)
                journal.markLogged(unlogged[unlogged.size() - 51].sequence);
            largest = std::max(largest, size());
        }
        EXPECT_EQ(journal.identity(), identity) << "kept across the fresh files";
        waiting = mensagens(journal.unloggedEntries());
    }
    EXPECT_LE(largest, Journal::compactionBytes + 60 * 1000) << "the bound, the waiting entries "
                                                                "and a record or two";
    Journal again(path());
    again.open();
    EXPECT_EQ(mensagens(again.unloggedEntries()), waiting);
    EXPECT_TRUE(again.unshownAlarms().empty());
}

// An entry's number never comes again within the journal's identity, also after the file was
// emptied and the program started anew: the event log knows an entry by the two.
TEST_F(JournalFile, IdentityAndNumbersGoOnAcrossEmptyingAndRuns)
{
    quint64 identity = 0;
    quint64 last = 0;
    {
        Journal journal(path());
        journal.open();
        identity = journal.identity();
        EXPECT_NE(identity, 0u);
        ASSERT_TRUE(journal.appendAlarm(moment, "Sala", "um"));
        const quint64 first = journal.unloggedEntries().front().sequence;
        journal.markLogged(first);
        journal.markShown(first);
        ASSERT_EQ(size(), 0) << "emptied";
        ASSERT_TRUE(journal.appendAlarm(moment, "Sala", "dois"));
        last = journal.unloggedEntries().back().sequence;
        EXPECT_GT(last, first);
    }
    Journal again(path());
    again.open();
    EXPECT_EQ(again.identity(), identity);
    ASSERT_TRUE(again.appendAlarm(moment, "Sala", "tr\xEAs"));
    EXPECT_GT(again.unloggedEntries().back().sequence, last);

    // A journal that starts out empty is another journal.
    Journal other(dir.filePath(QStringLiteral("other/journal")));
    other.open();
    EXPECT_NE(other.identity(), identity);
}

// A journal emptied and opened again, one whose file was lost, one that goes on under a new
// identity: each is another identity of the same desk's journal, and the journal knows them all
// (the site's feed leaves out the desk's own alarms by them).
TEST_F(JournalFile, KnowsTheIdentitiesItHadAcrossEmptyingLossAndRenewal)
{
    std::vector<quint64> had;
    {
        Journal journal(path());
        journal.open();
        had.push_back(journal.identity());
        ASSERT_TRUE(journal.appendAlarm(moment, "Sala", "um"));
        const quint64 first = journal.unloggedEntries().front().sequence;
        journal.markLogged(first);
        journal.markShown(first);
        ASSERT_EQ(size(), 0) << "emptied";
    }
    {
        Journal journal(path());
        journal.open();
        had.push_back(journal.identity());
        journal.renewIdentity();
        had.push_back(journal.identity());
        EXPECT_EQ(journal.identities(), had);
    }
    QFile::remove(path());
    Journal again(path());
    again.open();
    had.push_back(again.identity());
    EXPECT_EQ(again.identities(), had);
    EXPECT_EQ(std::set<quint64>(had.begin(), had.end()).size(), had.size()) << "each another";
}

// An identity that the log keeps to another desk was never this desk's: it leaves the list, in
// the file too, so that the site's feed shows that desk's alarms again.
TEST_F(JournalFile, ForgetsAnIdentityThatIsAnotherDesks)
{
    quint64 cloned = 0;
    quint64 renewed = 0;
    {
        Journal journal(path());
        journal.open();
        cloned = journal.identity();
        ASSERT_TRUE(journal.appendAlarm(QDateTime::currentDateTime(), "Sala", "um"));
        journal.renewIdentity(Journal::Renewal::AnotherDesks);
        renewed = journal.identity();
        EXPECT_EQ(journal.identities(), std::vector<quint64>{renewed});
    }
    Journal again(path());
    again.open();
    const std::vector<quint64> identities = again.identities();
    EXPECT_EQ(std::count(identities.begin(), identities.end(), cloned), 0);
    EXPECT_EQ(std::count(identities.begin(), identities.end(), renewed), 1);
}

// Restart after restart the list stays small, the newest kept; a file that is damaged loses only
// what cannot be read.
TEST_F(JournalFile, KeepsItsLatestIdentitiesOnly)
{
    std::vector<quint64> had;
    for (std::size_t run = 0; run < journal::JournalIdentities::kept + 10; ++run) {
        Journal journal(path());
        journal.open();
        had.push_back(journal.identity());
    }
    const QString list = journal::JournalIdentities::besideJournal(path());
    {
        QFile file(list);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("12x\n\n");
    }
    Journal last(path());
    last.open();
    had.push_back(last.identity());
    const std::vector<quint64> kept = last.identities();
    ASSERT_EQ(kept.size(), journal::JournalIdentities::kept);
    EXPECT_TRUE(
        std::equal(kept.begin(), kept.end(), had.end() - static_cast<std::ptrdiff_t>(kept.size())));
    EXPECT_EQ(QFileInfo(list).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
}

// At the end the journal is let go before the program finishes with the server: a new copy can
// start at once, and what this one appends or marks from then on stays in its memory.
TEST_F(JournalFile, ReleasedItLetsANewCopyInAndWritesNoMore)
{
    Journal first(path());
    first.open();
    ASSERT_TRUE(first.appendAlarm(moment, "Sala", "antes"));
    Journal second(path());
    EXPECT_THROW(second.open(), Error);

    first.release();
    const qint64 released = size();
    EXPECT_FALSE(first.appendProgramEntry(moment, "SISTEMA", "depois"));
    first.markLogged(first.unloggedEntries().back().sequence);
    EXPECT_EQ(size(), released);

    second.open();
    EXPECT_EQ(mensagens(second.unloggedEntries()), std::vector<QByteArray>{"antes"});
}

} // namespace
} // namespace vorlen
