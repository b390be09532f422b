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
