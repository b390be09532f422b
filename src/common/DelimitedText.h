#pragma once

#include <QChar>
#include <QDateTime>
#include <QString>

namespace vorlen {

// A field of delimited text (RFC 4180) as a spreadsheet is to show it: in double quotes, with its
// quotes doubled, when it holds the delimiter, a quote or a line break; as it is otherwise. A text
// that starts with =, +, -, @, a tab or a carriage return gets a leading apostrophe, so that a
// spreadsheet shows it as text and never runs it as a formula. So does each such start after a
// comma, a semicolon, a tab or a line break inside the text (quotes in between do not count),
// where a spreadsheet that splits on another delimiter than this one begins a cell:
// "Sala 3;=1+1" is written "Sala 3;'=1+1".
QString delimitedField(const QString& text, QChar delimiter);

// The moment as a spreadsheet reads it in any locale: "2026-03-14 15:09:26".
QString isoDateTimeText(const QDateTime& moment);

} // namespace vorlen
