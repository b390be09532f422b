#include "Timestamp.h"

namespace vorlen::dc09 {

namespace {

// The number in two or four digits at `at`, or -1.
int number(QByteArrayView text, qsizetype at, qsizetype digits)
{
    int value = 0;
    for (qsizetype i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

std::optional<QDateTime> ReadTimestamp(QByteArrayView text)
{
    if (text.size() != timestampSize || text[0] != '_' || text[3] != ':' || text[6] != ':' ||
        text[9] != ',' || text[12] != '-' || text[15] != '-')
        return std::nullopt;
    const int fields[] = {number(text, 1, 2),  number(text, 4, 2),  number(text, 7, 2),
                          number(text, 16, 4), number(text, 10, 2), number(text, 13, 2)};
    for (const int field : fields)
        if (field < 0)
            return std::nullopt;
    const QTime time(fields[0], fields[1], fields[2]);
    const QDate date(fields[3], fields[4], fields[5]);
    if (!time.isValid() || !date.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

QByteArray TimestampText(const QDateTime& moment)
{
    return moment.toUTC().toString(QStringLiteral("_HH:mm:ss,MM-dd-yyyy")).toLatin1();
}

bool InsideWindow(const QDateTime& stamp, const QDateTime& now)
{
    const qint64 ahead = now.secsTo(stamp);
    return ahead >= -windowPastSeconds && ahead <= windowFutureSeconds;
}

} // namespace vorlen::dc09
