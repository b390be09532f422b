#pragma once

#include <QByteArrayView>

namespace vorlen::dc09 {

inline bool IsHexDigit(char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Whether every character is a hex digit (an empty text is).
inline bool IsHexText(QByteArrayView text) noexcept
{
    for (const char c : text)
        if (!IsHexDigit(c))
            return false;
    return true;
}

} // namespace vorlen::dc09
