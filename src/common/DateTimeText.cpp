#include "DateTimeText.h"

#include <QLocale>
#include <QRegularExpression>

namespace vorlen {

namespace {

QString longTimeFormatWithoutZone(const QLocale& locale)
{
    QString format = locale.timeFormat(QLocale::LongFormat);
    // "t" is the time zone in Qt's format strings; quoted literal text is left alone.
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b\\s*"));
    if (!format.contains(QLatin1Char('\'')))
        format.replace(zone, QStringLiteral(" "));
    return format.trimmed();
}

} // namespace

QString DateTimeText(const QDateTime& moment)
{
    const QLocale locale = QLocale::system();
    QString text = locale.toString(moment.date(), QLocale::ShortFormat);
    if (moment.time() != QTime(0, 0, 0))
        text +=
            QLatin1Char(' ') + locale.toString(moment.time(), longTimeFormatWithoutZone(locale));
    return text;
}

QString TextBeforeNul(const QString& text)
{
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? text : text.first(nul);
}

} // namespace vorlen
