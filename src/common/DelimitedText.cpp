#include "DelimitedText.h"

namespace vorlen {

namespace {

// What a spreadsheet takes for the start of a formula (or, in older ones, of a link to another
// program) when a cell begins with it.
bool startsFormula(QChar first)
{
    switch (first.unicode()) {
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

// Where a spreadsheet may begin a cell inside the field: after a delimiter that it splits on (a
// comma, a semicolon, as pt-BR's list separator is, or a tab), or at a line break, where a reader
// that did not take the field for a quoted one begins a row.
bool endsCell(QChar character)
{
    switch (character.unicode()) {
    case u',':
    case u';':
    case u'\t':
    case u'\n':
    case u'\r':
        return true;
    default:
        return false;
    }
}

// Whether the cell that a spreadsheet would begin at `from` starts a formula; quotes in front of
// it are what such a reader takes for the start of a quoted cell, whose text comes after them.
bool cellStartsFormula(const QString& text, qsizetype from)
{
    while (from < text.size() && text[from] == u'"')
        ++from;
    return from < text.size() && startsFormula(text[from]);
}

// The field with an apostrophe in front of every cell that a spreadsheet could make of it and
// take for a formula: at its start, and after each place where a reader that splits on another
// delimiter than the file's would begin a cell.
QString defused(const QString& text)
{
    QString field;
    field.reserve(text.size() + 2);
    if (!text.isEmpty() && startsFormula(text.front()))
        field += u'\'';
    for (qsizetype i = 0; i < text.size(); ++i) {
        field += text[i];
        if (endsCell(text[i]) && cellStartsFormula(text, i + 1))
            field += u'\'';
    }
    return field;
}

} // namespace

QString delimitedField(const QString& text, QChar delimiter)
{
    // Locations and messages come from anyone on the network, desks' names from the settings of
    // other machines: a spreadsheet that opens the file must show them, not run them, whichever
    // delimiter it splits on. The apostrophe is what spreadsheets take for "text".
    const QString field = defused(text);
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
