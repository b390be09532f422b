// The journal's records as they lie in the file: what reads back whole, what is a write cut
// short, what is damage that the records after it survive.
#include "journal/JournalRecord.h"

#include "support/CaseTable.h"

#include <functional>
#include <gtest/gtest.h>

namespace vorlen::journal {
namespace {

const QDateTime moment(QDate(2026, 12, 17), QTime(7, 15, 2, 345));

Record alarm(quint64 sequence, QByteArray local, QByteArray mensagem)
{
    Record record;
    record.kind = RecordKind::Alarm;
    record.sequence = sequence;
    record.received = moment;
    record.local = std::move(local);
    record.mensagem = std::move(mensagem);
    return record;
}

Record mark(RecordKind kind, quint64 sequence)
{
    Record record;
    record.kind = kind;
    record.sequence = sequence;
    return record;
}

TEST(JournalRecord, EveryKindReadsBackAsItWasWritten)
{
    Record identity = mark(RecordKind::Identity, 42);
    identity.journal = 0x8877665544332211u;
    Record program = alarm(9, "SISTEMA", "Sistema finalizado");
    program.kind = RecordKind::Program;
    const std::vector<Record> records{
        alarm(7, QByteArray("Sala\0 1", 7), "\xFF\x00 todos os bytes"),
        program,
        alarm(8, "", ""),
        mark(RecordKind::LoggedThrough, 7),
        mark(RecordKind::ShownThrough, 8),
        identity};
    for (const Record& record : records) {
        const QByteArray bytes = Encode(record);
        const Decoded decoded = Decode(bytes, true);
        ASSERT_EQ(decoded.status, Decoded::Status::Whole) << static_cast<int>(record.kind);
        EXPECT_EQ(decoded.size, bytes.size());
        EXPECT_EQ(decoded.record.kind, record.kind);
        EXPECT_EQ(decoded.record.sequence, record.sequence);
        EXPECT_EQ(decoded.record.journal, record.journal);
        if (record.isEntry()) {
            EXPECT_EQ(decoded.record.received, moment) << "to the millisecond";
            EXPECT_EQ(decoded.record.local, record.local);
            EXPECT_EQ(decoded.record.mensagem, record.mensagem);
        }
    }
}

TEST(JournalRecord, LongestTextsAreCutToWhatTheRecordHolds)
{
    const Decoded decoded = Decode(
        Encode(alarm(1, QByteArray(maxLocalSize + 10, 'L'), QByteArray(maxMensagemSize + 10, 'M'))),
        true);
    ASSERT_EQ(decoded.status, Decoded::Status::Whole);
    EXPECT_EQ(decoded.record.local.size(), maxLocalSize);
    EXPECT_EQ(decoded.record.mensagem.size(), maxMensagemSize);
    EXPECT_LE(decoded.size, maxRecordSize);
}

struct DamageCase
{
    const char* name;
    // Spoils the first of two records laid end to end; `first` is its length.
    std::function<void(QByteArray& bytes, qsizetype first)> spoil;
    // How the first place reads when the file ends after the two, and after the first.
    Decoded::Status followed;
    Decoded::Status alone;
    // Whether the second record is found after the damage: not when it begins inside what the
    // first one's header declares as its own.
    bool secondKept = true;
};

NAMED_CASE_TABLE(JournalRecordDamage, DamageCase);

// Damage in the middle is skipped up to the next record, which is kept; the same damage at the
// end of the file is a write cut short.
TEST_P(JournalRecordDamage, IsSkippedToTheNextRecordOrIsTheTornTail)
{
    const DamageCase& c = GetParam();
    const QByteArray first = Encode(alarm(1, "Sala 1", "primeiro"));
    const QByteArray second = Encode(alarm(2, "Sala 2", "segundo"));
    QByteArray bytes = first + second;
    c.spoil(bytes, first.size());
    const qsizetype spoiledFirst = bytes.size() - second.size();

    const Decoded followed = Decode(bytes, true);
    EXPECT_EQ(followed.status, c.followed);
    if (followed.status == Decoded::Status::Damaged && !c.secondKept) {
        EXPECT_EQ(followed.size, first.size()) << "skipped as far as the header declares";
        EXPECT_NE(Decode(QByteArrayView(bytes).sliced(followed.size), true).status,
                  Decoded::Status::Whole);
    } else if (followed.status == Decoded::Status::Damaged) {
        EXPECT_EQ(followed.size, spoiledFirst) << "skipped exactly to the next record";
        const Decoded next = Decode(QByteArrayView(bytes).sliced(followed.size), true);
        ASSERT_EQ(next.status, Decoded::Status::Whole);
        EXPECT_EQ(next.record.mensagem, QByteArray("segundo"));
    }

    const Decoded alone = Decode(QByteArrayView(bytes).first(spoiledFirst), true);
    EXPECT_EQ(alone.status, c.alone);
    if (alone.status == Decoded::Status::Torn) {
        EXPECT_EQ(alone.size, spoiledFirst);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalRecordDamage,
    testing::Values(
        DamageCase{"Whole", [](QByteArray&, qsizetype) {}, Decoded::Status::Whole,
                   Decoded::Status::Whole},
        DamageCase{"FlippedByteInTheBody", [](QByteArray& b, qsizetype n) { b[n - 2] ^= 0x20; },
                   Decoded::Status::Damaged, Decoded::Status::Torn},
        DamageCase{"FlippedChecksum", [](QByteArray& b, qsizetype) { b[9] ^= 0x01; },
                   Decoded::Status::Damaged, Decoded::Status::Torn},
        DamageCase{"WrongMagic", [](QByteArray& b, qsizetype) { b[0] = 'X'; },
                   Decoded::Status::Damaged, Decoded::Status::Torn},
        DamageCase{"LengthTooLarge", [](QByteArray& b, qsizetype) { b[7] = '\x7f'; },
                   Decoded::Status::Damaged, Decoded::Status::Torn},
        // A short write that was not taken back, and a record appended after it: the second
        // begins inside what the first declares as its own, where no record is looked for.
        DamageCase{"CutShortInTheBody", [](QByteArray& b, qsizetype n) { b.remove(n - 5, 5); },
                   Decoded::Status::Damaged, Decoded::Status::Torn, false},
        DamageCase{"CutShortInTheHeader", [](QByteArray& b, qsizetype n) { b.remove(7, n - 7); },
                   Decoded::Status::Damaged, Decoded::Status::Torn},
        DamageCase{"ZerosFromACrash",
                   [](QByteArray& b, qsizetype n) { b.replace(0, n, QByteArray(n, '\0')); },
                   Decoded::Status::Damaged, Decoded::Status::Torn}),
    test::caseName);

// Records carried inside an alarm's text ("logged through" and "shown through" far beyond any
// entry): whatever befalls the alarm's record, they are never read as records of the file.
struct CarriedCase
{
    const char* name;
    std::function<void(QByteArray& bytes, qsizetype carrier)> spoil;
    Decoded::Status status;
};

NAMED_CASE_TABLE(JournalRecordCarried, CarriedCase);

TEST_P(JournalRecordCarried, AreNeverTakenForRecords)
{
    const CarriedCase& c = GetParam();
    const quint64 far = quint64(1) << 62;
    QByteArray text(1000, 'a');
    for (int i = 0; i < 8; ++i)
        text += EncodeMark(RecordKind::LoggedThrough, far) +
                EncodeMark(RecordKind::ShownThrough, far) + Encode(alarm(far, "Forjado", "x"));
    text += QByteArray(8000 - text.size(), 'z');
    QByteArray bytes = Encode(alarm(3, "Sala 3", text));
    const qsizetype carrier = bytes.size();
    c.spoil(bytes, carrier);

    qsizetype at = 0;
    while (at < bytes.size()) {
        const Decoded decoded = Decode(QByteArrayView(bytes).sliced(at), true);
        if (decoded.status == Decoded::Status::Whole) {
            EXPECT_EQ(decoded.record.sequence, 3u) << "read at " << at;
        } else if (at == 0) {
            EXPECT_EQ(decoded.status, c.status);
        }
        if (decoded.status == Decoded::Status::Torn)
            break;
        ASSERT_GT(decoded.size, 0);
        at += decoded.size;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalRecordCarried,
    testing::Values(CarriedCase{"Whole", [](QByteArray&, qsizetype) {}, Decoded::Status::Whole},
                    // A power loss during writeback: the file ends 4 KiB into the alarm.
                    CarriedCase{"CutAt4KiB", [](QByteArray& b, qsizetype) { b.truncate(4096); },
                                Decoded::Status::Torn},
                    CarriedCase{"CutShortAndAnotherAfterIt",
                                [](QByteArray& b, qsizetype) {
                                    b.truncate(4096);
                                    b += Encode(alarm(3, "Sala 3", "depois"));
                                },
                                Decoded::Status::Torn},
                    CarriedCase{"SpoiledByteInTheText",
                                [](QByteArray& b, qsizetype n) {
                                    b[n / 2] ^= 0x01;
                                    b += Encode(alarm(3, "Sala 3", "depois"));
                                },
                                Decoded::Status::Damaged}),
    test::caseName);

// Before the end of the file, a record that the bytes at hand cut short is still to come.
TEST(JournalRecord, ARecordCutShortBeforeTheEndOfTheFileIsStillToCome)
{
    const QByteArray bytes = Encode(alarm(1, "Sala", "mensagem"));
    for (const qsizetype cut : {qsizetype(3), qsizetype(12), bytes.size() - 1})
        EXPECT_EQ(Decode(QByteArrayView(bytes).first(cut), false).status, Decoded::Status::NeedMore)
            << cut;
}

} // namespace
} // namespace vorlen::journal
