#include "Windows1252.h"

#include <QList>
#include <array>

namespace vorlen::windows1252 {

namespace {

// 0x80..0x9F, the only range where the code page differs from ISO 8859-1. The five bytes that
// the code page leaves unassigned map to the C1 control of the same value, as Windows does, so
// that they survive a round trip.
constexpr std::array<char16_t, 32> upperControls = {
    u'\u20AC', u'\u0081', u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\u008D', u'\u017D', u'\u008F',
    u'\u0090', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u'\u009D', u'\u017E', u'\u0178',
};

char encodeOne(char32_t codePoint)
{
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF))
        return static_cast<char>(codePoint);
    for (std::size_t i = 0; i < upperControls.size(); ++i) {
        if (upperControls[i] == codePoint)
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

} // namespace

QByteArray encode(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    // By code point, so that a character outside the basic plane becomes one "?", not two.
    for (char32_t codePoint : text.toUcs4())
        bytes += encodeOne(codePoint);
    return bytes;
}

QString decode(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        if (value >= 0x80 && value <= 0x9F)
            text += QChar(upperControls[value - 0x80]);
        else
            text += QChar(value);
    }
    return text;
}

} // namespace vorlen::windows1252
