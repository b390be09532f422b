// Reading the journal's file at the start: which entries come back, how far the marks say
// logging and showing have got, and what is left of a file that a crash or damage marred.
#include "journal/JournalRecovery.h"

#include "journal/JournalFile.h"
#include "support/CaseTable.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vorlen::journal {
namespace {

const QDateTime moment(QDate(2026, 12, 17), QTime(7, 15, 2, 345));

QByteArray entry(quint64 sequence, RecordKind kind = RecordKind::Alarm)
{
    Record record;
    record.kind = kind;
    record.sequence = sequence;
    record.received = moment;
    record.local = "Sala";
    record.mensagem = QByteArray::number(sequence);
    return Encode(record);
}

struct RecoveryCase
{
    const char* name;
    QByteArray bytes;
    std::vector<quint64> entries;
    Progress progress;
    bool damaged;
    // How much of the file stays: whole records only.
    qint64 size;
};

NAMED_CASE_TABLE(JournalRecoveryTest, RecoveryCase);

TEST_P(JournalRecoveryTest, ReadsBackWhatTheFileHolds)
{
    const RecoveryCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
    }
    JournalFile file(path);
    file.open();
    JournalRecovery recovery(file);
    recovery.read();

    std::vector<quint64> sequences;
    for (const WaitingEntry& waiting : recovery.entries()) {
        sequences.push_back(waiting.entry.sequence);
        EXPECT_TRUE(waiting.entry.maybeLogged);
        EXPECT_EQ(waiting.entry.received, moment);
        EXPECT_EQ(waiting.recordBytes, entry(waiting.entry.sequence).size());
    }
    EXPECT_EQ(sequences, c.entries);
    EXPECT_EQ(recovery.progress().identity, c.progress.identity);
    EXPECT_EQ(recovery.progress().nextSequence, c.progress.nextSequence);
    EXPECT_EQ(recovery.progress().loggedThrough, c.progress.loggedThrough);
    EXPECT_EQ(recovery.progress().shownThrough, c.progress.shownThrough);
    EXPECT_EQ(recovery.damagedBytes() > 0, c.damaged);
    EXPECT_EQ(file.size(), c.size);
    EXPECT_EQ(QFile(path).size(), c.size);
}

const QByteArray identity = EncodeIdentity(77, 5);
const QByteArray entries = entry(5) + entry(6, RecordKind::Program) + entry(7);
const QByteArray marks =
    EncodeMark(RecordKind::LoggedThrough, 6) + EncodeMark(RecordKind::ShownThrough, 5);
const QByteArray whole = identity + entries + marks;
const QByteArray stray("\x01\x02\x03 stray bytes");

QByteArray carrier()
{
    Record record;
    record.sequence = 8;
    record.received = moment;
    record.local = "Sala";
    for (int i = 0; i < 20; ++i)
        record.mensagem += EncodeMark(RecordKind::LoggedThrough, quint64(1) << 62) +
                           EncodeMark(RecordKind::ShownThrough, quint64(1) << 62);
    record.mensagem += QByteArray(8000, 'x');
    return Encode(record);
}

INSTANTIATE_TEST_SUITE_P(
    Files, JournalRecoveryTest,
    testing::Values(
        RecoveryCase{"Empty", {}, {}, {0, 1, 0, 0}, false, 0},
        RecoveryCase{"Whole", whole, {5, 6, 7}, {77, 8, 6, 5}, false, whole.size()},
        RecoveryCase{"OfAnOlderProgram", entries, {5, 6, 7}, {0, 8, 0, 0}, false, entries.size()},
        RecoveryCase{"LaterMarksWin",
                     whole + EncodeMark(RecordKind::ShownThrough, 7) +
                         EncodeMark(RecordKind::LoggedThrough, 2),
                     {5, 6, 7},
                     {77, 8, 6, 7},
                     false,
                     whole.size() + marks.size()},
        RecoveryCase{
            "TornTail", whole + entry(8).chopped(3), {5, 6, 7}, {77, 8, 6, 5}, false, whole.size()},
        RecoveryCase{"DamageInTheMiddle",
                     identity + entry(5) + stray + entry(7),
                     {5, 7},
                     {77, 8, 0, 0},
                     true,
                     identity.size() + entry(5).size() + stray.size() + entry(7).size()},
        // Marks beyond the last entry would take entries still to come for done.
        RecoveryCase{"MarksBeyondTheLastEntry",
                     whole + EncodeMark(RecordKind::LoggedThrough, quint64(1) << 62) +
                         EncodeMark(RecordKind::ShownThrough, 8),
                     {5, 6, 7},
                     {77, 8, 6, 5},
                     true,
                     whole.size() + marks.size()},
        // An alarm carrying marks far beyond every entry in its text, cut 4 KiB into it by a
        // power loss during writeback: the entries before it still wait.
        RecoveryCase{"CarriedMarksInATornAlarm",
                     whole + carrier().first(4096),
                     {5, 6, 7},
                     {77, 8, 6, 5},
                     false,
                     whole.size()}),
    test::caseName);

// A file larger than what is read at once is read in pieces, records across their seams
// included.
TEST(JournalRecoveryStream, ReadsAFileLargerThanOnePiece)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal"));
    QByteArray bytes = EncodeIdentity(1, 1);
    Record big;
    big.received = moment;
    big.mensagem = QByteArray(maxMensagemSize, 'x');
    for (quint64 sequence = 1; sequence <= 20; ++sequence) {
        big.sequence = sequence;
        bytes += Encode(big);
    }
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    JournalFile file(path);
    file.open();
    JournalRecovery recovery(file);
    recovery.read();
    ASSERT_EQ(recovery.entries().size(), 20u);
    EXPECT_EQ(recovery.entries().back().entry.sequence, 20u);
    EXPECT_EQ(recovery.entries().back().entry.mensagem, big.mensagem);
    EXPECT_EQ(recovery.damagedBytes(), 0);
    EXPECT_EQ(file.size(), bytes.size());
}

} // namespace
} // namespace vorlen::journal
