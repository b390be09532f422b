#include "DateTimeText.h"

#include <QLocale>

namespace vorlen {

namespace {

// The long time format without its time zone: the program's moments are wall-clock values
// without a zone. "t" is the zone in Qt's format strings; quoted literal text is left alone.
QString longTimeFormatWithoutZone(const QLocale& locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'') {
            quoted = !quoted;
        } else if (!quoted && c == u't') {
            // Together with the blanks that separate it from the time.
            while (!result.isEmpty() && result.back().isSpace())
                result.chop(1);
            continue;
        }
        result += c;
    }
    return result.trimmed();
}

} // namespace

QString DateTimeText(const QDateTime& moment)
{
    const QLocale locale = QLocale::system();
    QString text = locale.toString(moment.date(), QLocale::ShortFormat);
    // Midnight to the second: the milliseconds of a clock are no part of the shown time.
    if (moment.time().msecsSinceStartOfDay() >= 1000)
        text +=
            QLatin1Char(' ') + locale.toString(moment.time(), longTimeFormatWithoutZone(locale));
    return text;
}

QString TextBeforeNul(const QString& text)
{
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? text : text.first(nul);
}

QString LocationText(const QString& text)
{
    QString location = TextBeforeNul(text);
    qsizetype end = location.size();
    while (end > 0 && location.at(end - 1) == u' ')
        --end;
    location.truncate(end);
    return location;
}

} // namespace vorlen
