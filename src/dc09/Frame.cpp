#include "Frame.h"

#include "dc09/HexText.h"

#include <array>
#include <optional>

namespace vorlen::dc09 {

namespace {

constexpr std::array<quint16, 256> crcTable = [] {
    std::array<quint16, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned crc = byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        table[byte] = static_cast<quint16>(crc);
    }
    return table;
}();

bool isDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool isAccountCharacter(char c) noexcept
{
    return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::optional<quint16> hexField(QByteArrayView digits) noexcept
{
    quint16 value = 0;
    for (const char c : digits) {
        if (!IsHexDigit(c))
            return std::nullopt;
        const int digit = isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
        value = static_cast<quint16>(value << 4 | digit);
    }
    return value;
}

// Reads the header from the opening quote on, as far as it goes; true when it reached the '['.
class HeaderReader
{
public:
    explicit HeaderReader(QByteArrayView message) : text_(message) {}

    bool read(Header& header)
    {
        if (!take('"'))
            return false;
        header.encrypted = take('*');
        const qsizetype tokenEnd = text_.indexOf('"', at_);
        if (tokenEnd < 0 || tokenEnd - at_ > 16)
            return false;
        header.token = text_.sliced(at_, tokenEnd - at_).toByteArray();
        at_ = tokenEnd + 1;
        header.sequence = run(isDigit, 4);
        if (header.sequence.size() != 4)
            return false;
        header.hasReceiver = field('R', 6, IsHexDigit, header.receiver);
        header.hasPrefix = field('L', 6, IsHexDigit, header.prefix);
        if (take('#')) {
            header.account = run(isAccountCharacter, 16);
            if (header.account.isEmpty())
                return false;
        } else {
            // A NAK names no account: it writes "A0" in its place.
            field('A', 16, isAccountCharacter, header.account);
        }
        return take('[');
    }

    qsizetype position() const noexcept { return at_; }

private:
    bool take(char c)
    {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    QByteArray run(bool (*accepts)(char), qsizetype most)
    {
        const qsizetype start = at_;
        while (at_ < text_.size() && at_ - start < most && accepts(text_[at_]))
            ++at_;
        return text_.sliced(start, at_ - start).toByteArray();
    }

    // A letter and 1 to `most` characters after it; the field is there only when both are.
    bool field(char letter, qsizetype most, bool (*accepts)(char), QByteArray& value)
    {
        const qsizetype start = at_;
        if (!take(letter))
            return false;
        value = run(accepts, most);
        if (!value.isEmpty())
            return true;
        at_ = start;
        return false;
    }

    QByteArrayView text_;
    qsizetype at_ = 0;
};

} // namespace

quint16 Crc16(QByteArrayView bytes) noexcept
{
    quint16 crc = 0;
    for (const char c : bytes)
        crc = static_cast<quint16>((crc >> 8) ^ crcTable[(crc ^ static_cast<quint8>(c)) & 0xFF]);
    return crc;
}

Frame ReadFrame(QByteArrayView bytes)
{
    Frame frame;
    qsizetype start = 0;
    while (start < bytes.size() && (bytes[start] == lineFeed || bytes[start] == ' ' ||
                                    bytes[start] == '\0' || bytes[start] == carriageReturn))
        ++start;
    const QByteArrayView text = bytes.sliced(start);
    // CRC (4 hex digits), length (4 hex digits, the standard's "0LLL"), then the message.
    if (text.size() < 9 || text[8] != '"')
        return frame;
    const std::optional<quint16> crc = hexField(text.first(4));
    const std::optional<quint16> length = hexField(text.sliced(4, 4));
    if (!crc || !length)
        return frame;
    const QByteArrayView message = text.sliced(8);
    if (Crc16(message) != *crc) {
        frame.status = Frame::Status::BadCrc;
        return frame;
    }
    frame.lengthAgrees = *length == message.size();
    HeaderReader reader(message);
    if (!reader.read(frame.header)) {
        frame.status = Frame::Status::Unreadable;
        return frame;
    }
    frame.status = Frame::Status::Whole;
    frame.body = message.sliced(reader.position());
    return frame;
}

QByteArray Envelope(QByteArrayView message)
{
    QByteArray frame;
    frame.reserve(message.size() + 10);
    frame += lineFeed;
    frame += QByteArray::number(Crc16(message), 16).toUpper().rightJustified(4, '0');
    frame += QByteArray::number(message.size(), 16).toUpper().rightJustified(4, '0');
    frame += message;
    frame += carriageReturn;
    return frame;
}

} // namespace vorlen::dc09
