#include "EscapedText.h"

namespace vorlen {

namespace {

QString escapeOf(char16_t character)
{
    switch (character) {
    case u'\n':
        return QStringLiteral("\\n");
    case u'\r':
        return QStringLiteral("\\r");
    case u'\t':
        return QStringLiteral("\\t");
    default:
        break;
    }
    if (character <= 0xff)
        return QStringLiteral("\\x%1").arg(character, 2, 16, QLatin1Char('0'));
    return QStringLiteral("\\u%1").arg(character, 4, 16, QLatin1Char('0'));
}

bool isControl(char16_t character)
{
    return character < 0x20 || (character >= 0x7f && character <= 0x9f) || character == 0x2028 ||
           character == 0x2029;
}

} // namespace

QString withControlsEscaped(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar character : text) {
        if (isControl(character.unicode()))
            escaped += escapeOf(character.unicode());
        else
            escaped += character;
    }
    return escaped;
}

} // namespace vorlen
