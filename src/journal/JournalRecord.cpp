#include "JournalRecord.h"

#include <QtEndian>
#include <array>

namespace vorlen::journal {

namespace {

constexpr quint32 magic = 0x31524a56; // "VJR1"
constexpr char magicBytes[] = {'V', 'J', 'R', '1'};
constexpr quint32 maxBodySize = maxRecordSize - headerSize;
constexpr qsizetype entryHeadSize = 1 + 8 + 8 + 2;

std::array<quint32, 256> crcTable()
{
    std::array<quint32, 256> table{};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

template <typename T> void put(QByteArray& out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

template <typename T> T get(const char* in)
{
    return qFromLittleEndian<T>(in);
}

// The body as a record, or nothing when it is not one of ours.
bool parseBody(QByteArrayView body, Record& record)
{
    if (body.size() < 9)
        return false;
    record.kind = static_cast<RecordKind>(body[0]);
    record.sequence = get<quint64>(body.data() + 1);
    switch (record.kind) {
    case RecordKind::Alarm:
    case RecordKind::Program: {
        if (body.size() < entryHeadSize)
            return false;
        const quint16 localLength = get<quint16>(body.data() + 17);
        if (entryHeadSize + localLength > body.size())
            return false;
        record.received = QDateTime::fromMSecsSinceEpoch(get<qint64>(body.data() + 9));
        record.local = body.sliced(entryHeadSize, localLength).toByteArray();
        record.mensagem = body.sliced(entryHeadSize + localLength).toByteArray();
        return true;
    }
    case RecordKind::LoggedThrough:
    case RecordKind::ShownThrough:
        return body.size() == 9;
    case RecordKind::Identity:
        if (body.size() != 17)
            return false;
        record.journal = get<quint64>(body.data() + 9);
        return true;
    }
    return false;
}

// What starts at `bytes`: a whole record, a record not complete yet, or none.
Decoded decodeHere(QByteArrayView bytes, bool atEnd)
{
    if (bytes.size() < headerSize) {
        // Only a start that could still become a record counts as one cut short.
        const qsizetype shown = std::min<qsizetype>(bytes.size(), 4);
        if (QByteArrayView(magicBytes, shown) != bytes.first(shown))
            return {Decoded::Status::Damaged, 1, {}};
        return {atEnd ? Decoded::Status::Torn : Decoded::Status::NeedMore, bytes.size(), {}};
    }
    const quint32 length = get<quint32>(bytes.data() + 4);
    if (get<quint32>(bytes.data()) != magic || length > maxBodySize)
        return {Decoded::Status::Damaged, 1, {}};
    if (bytes.size() - headerSize < length)
        return {atEnd ? Decoded::Status::Torn : Decoded::Status::NeedMore, bytes.size(), {}};
    const QByteArrayView body = bytes.sliced(headerSize, length);
    Decoded decoded{Decoded::Status::Whole, headerSize + length, {}};
    // A header that holds declares where its record ends: the bytes up to there are the
    // record's, whatever they look like (an alarm's text may carry whole records of its own),
    // so damage there is skipped as a piece and never searched for a record.
    if (Crc32(body) != get<quint32>(bytes.data() + 8) || !parseBody(body, decoded.record))
        return {Decoded::Status::Damaged, headerSize + length, {}};
    return decoded;
}

} // namespace

quint32 Crc32(QByteArrayView bytes)
{
    static const std::array<quint32, 256> table = crcTable();
    quint32 c = 0xffffffffu;
    for (const char byte : bytes)
        c = table[(c ^ static_cast<quint8>(byte)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

QByteArray Encode(const Record& record)
{
    QByteArray body;
    put<quint8>(body, static_cast<quint8>(record.kind));
    put<quint64>(body, record.sequence);
    if (record.isEntry()) {
        const QByteArrayView local =
            QByteArrayView(record.local).first(std::min(record.local.size(), maxLocalSize));
        const QByteArrayView mensagem =
            QByteArrayView(record.mensagem)
                .first(std::min(record.mensagem.size(), maxMensagemSize));
        body.reserve(entryHeadSize + local.size() + mensagem.size());
        put<qint64>(body, record.received.toMSecsSinceEpoch());
        put<quint16>(body, static_cast<quint16>(local.size()));
        body.append(local.data(), local.size());
        body.append(mensagem.data(), mensagem.size());
    } else if (record.kind == RecordKind::Identity) {
        put<quint64>(body, record.journal);
    }
    QByteArray out;
    out.reserve(headerSize + body.size());
    put<quint32>(out, magic);
    put<quint32>(out, static_cast<quint32>(body.size()));
    put<quint32>(out, Crc32(body));
    out.append(body);
    return out;
}

QByteArray EncodeIdentity(quint64 journal, quint64 nextSequence)
{
    Record record;
    record.kind = RecordKind::Identity;
    record.sequence = nextSequence;
    record.journal = journal;
    return Encode(record);
}

QByteArray EncodeMark(RecordKind kind, quint64 throughSequence)
{
    Record record;
    record.kind = kind;
    record.sequence = throughSequence;
    return Encode(record);
}

Decoded Decode(QByteArrayView bytes, bool atEnd)
{
    const Decoded here = decodeHere(bytes, atEnd);
    if (here.status != Decoded::Status::Damaged)
        return here;
    if (here.size > 1) {
        // A record spoiled in its body: the last one is a write cut short.
        if (atEnd && here.size == bytes.size())
            return {Decoded::Status::Torn, bytes.size(), {}};
        return here;
    }
    // No record's header. Where another record begins further on, the bytes up to it are
    // damage, skipped so that the records after it are kept; where none does, the rest of the
    // file is a write that a crash or a full disk cut short.
    for (qsizetype at = bytes.indexOf(magicBytes[0], 1); at > 0;
         at = bytes.indexOf(magicBytes[0], at + 1)) {
        // A header that holds is where the next record begins, spoiled or not: what it
        // declares as its own is not searched either.
        const Decoded next = decodeHere(bytes.sliced(at), atEnd);
        if (next.status != Decoded::Status::Damaged || next.size > 1)
            return {Decoded::Status::Damaged, at, {}};
    }
    if (atEnd)
        return {Decoded::Status::Torn, bytes.size(), {}};
    // Damage with no record after it in what is at hand yet; the last bytes may be the start
    // of one.
    return {Decoded::Status::Damaged, std::max<qsizetype>(1, bytes.size() - 3), {}};
}

} // namespace vorlen::journal
