#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <optional>

namespace vorlen::dc09 {

// A message's timestamp: "_HH:MM:SS,MM-DD-YYYY", in UTC.
inline constexpr qsizetype timestampSize = 20;

// How far a timestamp may be from the receiver's clock: 40 s behind it, 20 s ahead.
inline constexpr qint64 windowPastSeconds = 40;
inline constexpr qint64 windowFutureSeconds = 20;

// The moment the text (with its leading '_') stands for; nothing when it is no valid one.
std::optional<QDateTime> ReadTimestamp(QByteArrayView text);
// The text of a moment, its leading '_' included.
QByteArray TimestampText(const QDateTime& moment);
// Whether a message stamped `stamp` is acceptable at `now`.
bool InsideWindow(const QDateTime& stamp, const QDateTime& now);

} // namespace vorlen::dc09
