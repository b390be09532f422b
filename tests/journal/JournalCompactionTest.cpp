// The journal's waiting entries moved to a fresh file: what the fresh file holds, that the
// journal's file goes on in it, and that a fresh file that cannot be made leaves the old one be.
#include "journal/JournalCompaction.h"

#include "journal/JournalFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vorlen::journal {
namespace {

const QDateTime moment(QDate(2026, 12, 17), QTime(7, 15, 2, 345));

JournalEntry alarm(quint64 sequence)
{
    JournalEntry entry;
    entry.sequence = sequence;
    entry.received = moment;
    entry.local = "Sala";
    entry.mensagem = QByteArray::number(sequence);
    return entry;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class JournalCompactionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        file.open();
        QString failure;
        ASSERT_TRUE(file.append(QByteArray(1000, 'd'), failure)) << "what is done with";
    }

    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("journal"));
    JournalFile file{path};
    const JournalEntry first = alarm(11);
    const JournalEntry second = alarm(12);
    const Progress progress{77, 13, 11, 10};
};

TEST_F(JournalCompactionTest, TheFreshFileHoldsTheIdentityTheEntriesAndTheMarks)
{
    ASSERT_TRUE(JournalCompaction(file).rewrite({&first, &second}, progress));

    const QByteArray expected =
        EncodeIdentity(77, 13) + Encode(RecordOf(first)) + Encode(RecordOf(second)) +
        EncodeMark(RecordKind::LoggedThrough, 11) + EncodeMark(RecordKind::ShownThrough, 10);
    EXPECT_EQ(contents(path), expected);
    EXPECT_EQ(file.size(), expected.size());
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".new")));

    QString failure;
    ASSERT_TRUE(file.append("more", failure));
    EXPECT_EQ(contents(path), expected + "more") << "the journal's file goes on in the fresh one";
}

// The listener appends to the old file while the fresh one is written: what it appended follows
// the entries and the marks in the fresh file, as it stood.
TEST_F(JournalCompactionTest, WhatTheOldFileTakesInMeanwhileFollowsInTheFreshOne)
{
    JournalCompaction compaction(file);
    ASSERT_TRUE(compaction.writeFresh({&first, &second}, progress, file.size()));
    const QByteArray third = Encode(RecordOf(alarm(13)));
    const QByteArray mark = EncodeMark(RecordKind::ShownThrough, 13);
    QString failure;
    ASSERT_TRUE(file.append(third, failure));
    ASSERT_TRUE(compaction.catchUp(file.size())) << "some of it before the end";
    ASSERT_TRUE(file.append(mark, failure));
    EXPECT_EQ(contents(path), QByteArray(1000, 'd') + third + mark) << "the old file until then";
    ASSERT_TRUE(compaction.finish());

    const QByteArray expected = EncodeIdentity(77, 13) + Encode(RecordOf(first)) +
                                Encode(RecordOf(second)) +
                                EncodeMark(RecordKind::LoggedThrough, 11) +
                                EncodeMark(RecordKind::ShownThrough, 10) + third + mark;
    EXPECT_EQ(contents(path), expected);
    EXPECT_EQ(file.size(), expected.size());
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".new")));
}

TEST_F(JournalCompactionTest, WhenNoFreshFileCanBeMadeTheOldOneStays)
{
    // A folder in the fresh file's place.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("journal.new")));
    EXPECT_FALSE(JournalCompaction(file).rewrite({&first, &second}, progress));
    EXPECT_EQ(contents(path), QByteArray(1000, 'd'));
    EXPECT_EQ(file.size(), 1000);
    QString failure;
    ASSERT_TRUE(file.append("more", failure));
    EXPECT_EQ(contents(path), QByteArray(1000, 'd') + "more");
}

} // namespace
} // namespace vorlen::journal
