#pragma once

#include <QDateTime>
#include <QString>

namespace vorlen {

// A moment as the operator reads it: the regional short date, a blank and the regional long
// time (without a time zone name), or the date alone when the time is exactly 00:00:00.
QString DateTimeText(const QDateTime& moment);

// Text as far as its first NUL character: a location padded with NUL bytes shows only what
// comes before the padding.
QString TextBeforeNul(const QString& text);

// A location as the operator reads it: as far as its first NUL, without the blanks that pad it
// to the button's fixed length. The stored bytes keep the padding.
QString LocationText(const QString& text);

} // namespace vorlen
