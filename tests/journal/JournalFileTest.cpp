// The journal's file on its own: one copy of the program holds it at a time, what goes in stays
// whole or not at all, and a fresh file can take its place.
#include "journal/JournalFile.h"

#include "common/Error.h"
#include "journal/JournalRecord.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vorlen::journal {
namespace {

class JournalFileTest : public testing::Test
{
protected:
    QString path() const { return dir.filePath(QStringLiteral("state/journal")); }
    QByteArray contents() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
};

TEST_F(JournalFileTest, TheLockKeepsASecondCopyOutUntilReleased)
{
    JournalFile first(path());
    first.open();
    JournalFile second(path());
    EXPECT_THROW(second.open(), Error);
    first.release();
    EXPECT_FALSE(first.isOpen());
    second.open();
    EXPECT_TRUE(second.isOpen());
}

TEST_F(JournalFileTest, AppendsAtTheEndAndCountsWhatItHolds)
{
    JournalFile file(path());
    file.open();
    QString failure;
    ASSERT_TRUE(file.append("first ", failure));
    ASSERT_TRUE(file.append("second", failure));
    EXPECT_EQ(file.size(), 12);
    EXPECT_EQ(contents(), QByteArray("first second"));

    char bytes[32] = {};
    EXPECT_EQ(file.readAt(6, bytes, sizeof bytes), 6) << "fewer only at the end";
    EXPECT_EQ(QByteArray(bytes, 6), QByteArray("second"));

    ASSERT_TRUE(file.sync(failure));
    ASSERT_TRUE(file.truncate(6, failure));
    EXPECT_EQ(file.size(), 6);
    ASSERT_TRUE(file.append("again", failure));
    EXPECT_EQ(contents(), QByteArray("first again")) << "appends at the end after a cut";
}

TEST_F(JournalFileTest, AFreshFileTakesItsPlace)
{
    JournalFile file(path());
    file.open();
    QString failure;
    ASSERT_TRUE(file.append("old records", failure));

    const QString fresh = path() + QStringLiteral(".new");
    const int fd = ::open(QFile::encodeName(fresh).constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path()).constData()),
              0);
    file.replace(fd, 3);

    EXPECT_EQ(file.size(), 3);
    ASSERT_TRUE(file.append(" and more", failure));
    EXPECT_EQ(contents(), QByteArray("new and more")) << "the fresh file is appended to";
}

} // namespace
} // namespace vorlen::journal
