#include "eventlog/Journal.h"

#include "common/Error.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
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

void PrintTo(const TornCase& c, std::ostream* os)
{
    *os << c.name;
}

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
                         [](const testing::TestParamInfo<TornCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(JournalBound, RefusesPastItsBoundAndCounts)
{
    Journal journal({}, 2);
    EXPECT_TRUE(journal.appendAlarm(moment, "a", "1"));
    EXPECT_TRUE(journal.appendAlarm(moment, "a", "2"));
    EXPECT_FALSE(journal.appendAlarm(moment, "a", "3"));
    EXPECT_EQ(journal.refusedCount(), 1u);
    // Room again once they are shown and logged.
    const quint64 last = journal.unloggedEntries().back().sequence;
    journal.markShown(last);
    journal.markLogged(last);
    EXPECT_TRUE(journal.appendAlarm(moment, "a", "4"));
}

} // namespace
} // namespace vorlen
