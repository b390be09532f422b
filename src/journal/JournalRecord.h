#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QtGlobal>

namespace vorlen::journal {

// The journal's file is a sequence of records, each with its own checksum:
//   magic "VJR1" (4), body length (4), CRC-32 of the body (4), then the body, little-endian:
//   alarm / program entry: kind, sequence (8), received ms since the epoch (8), local length (2),
//                          local, mensagem
//   logged / shown through: kind, sequence (8)
//   identity:              kind, sequence (8, the next one), journal (8)
enum class RecordKind : quint8
{
    Alarm = 1,
    Program = 2,
    LoggedThrough = 3,
    ShownThrough = 4,
    // The journal's own identity, which an entry's sequence number is unique within; the first
    // record of each file.
    Identity = 5
};

struct Record
{
    RecordKind kind = RecordKind::Alarm;
    // An entry's own number; a mark's "through"; the identity's next number.
    quint64 sequence = 0;
    QDateTime received;
    QByteArray local;
    QByteArray mensagem;
    quint64 journal = 0;

    bool isEntry() const noexcept
    {
        return kind == RecordKind::Alarm || kind == RecordKind::Program;
    }
};

// Texts longer than these are kept cut to them.
inline constexpr qsizetype maxLocalSize = 0xffff;
inline constexpr qsizetype maxMensagemSize = 0x10000;
inline constexpr qsizetype headerSize = 12;
// The largest record there can be, header included.
inline constexpr qsizetype maxRecordSize =
    headerSize + 1 + 8 + 8 + 2 + maxLocalSize + maxMensagemSize;

quint32 Crc32(QByteArrayView bytes);

// The record as it goes into the file, header and all.
QByteArray Encode(const Record& record);
// The identity record, which opens every file: the journal and the next sequence number in it.
QByteArray EncodeIdentity(quint64 journal, quint64 nextSequence);
// A mark (LoggedThrough or ShownThrough): how far the log or the operator has got.
QByteArray EncodeMark(RecordKind kind, quint64 throughSequence);

struct Decoded
{
    enum class Status
    {
        // A record whose checksum holds: `size` bytes long.
        Whole,
        // The bytes end in the middle of a record; more of the file may complete it.
        NeedMore,
        // The file ends in the middle of a record, or in bytes that are none, and no whole
        // record comes after them: a write cut short. `size` is what is left of the file.
        Torn,
        // Not a record (a damaged header or body) with another one after it: `size` bytes up to
        // the next place where a record may begin, which are to be skipped.
        Damaged
    };
    Status status;
    qsizetype size = 0;
    Record record;
};

// Reads the record at the start of `bytes`. `atEnd` says that the file holds nothing beyond
// them, so that a record they cut short is torn rather than still to come.
Decoded Decode(QByteArrayView bytes, bool atEnd);

} // namespace vorlen::journal
