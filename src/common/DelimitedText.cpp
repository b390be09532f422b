#include "DelimitedText.h"

namespace vorlen {

namespace {

// What a spreadsheet takes for the start of a formula (or, in older ones, of a link to another
// program) when a cell begins with it.
bool looksLikeFormula(const QString& text)
{
    if (text.isEmpty())
        return false;
    switch (text.front().unicode()) {
    case u'=':
    case u'+':
    case u'-':
    case u'@':
    case u'\t':
    case u'\r':
        return true;
    default:
        return false;
    }
}

} // namespace

QString delimitedField(const QString& text, QChar delimiter)
{
    // Locations and messages come from anyone on the network, desks' names from the settings of
    // other machines: a spreadsheet that opens the file must show them, not run them. The
    // apostrophe is what spreadsheets take for "text".
    const QString field = looksLikeFormula(text) ? u'\'' + text : text;
    const bool needsQuotes = field.contains(delimiter) || field.contains(u'"') ||
                             field.contains(u'\n') || field.contains(u'\r');
    if (!needsQuotes)
        return field;
    QString quoted = field;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString isoDateTimeText(const QDateTime& moment)
{
    return moment.isValid() ? moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

} // namespace vorlen
