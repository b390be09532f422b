#pragma once

#include "eventlog/HistoryEvents.h"

#include <QString>
#include <initializer_list>

class QIODevice;

namespace vorlen {

// A field of delimited text (RFC 4180) as a spreadsheet is to show it: in double quotes, with its
// quotes doubled, when it holds the delimiter, a quote or a line break; as it is otherwise. A text
// that starts with =, +, -, @, a tab or a carriage return gets a leading apostrophe, so that a
// spreadsheet shows it as text and never runs it as a formula.
QString delimitedField(const QString& text, QChar delimiter);

// The moment as a spreadsheet reads it in any locale: "2026-03-14 15:09:26".
QString isoDateTimeText(const QDateTime& moment);

// Writes events as CSV (RFC 4180: commas, CRLF after every record, a header row) in UTF-8, to a
// device opened for writing. A failed write throws vorlen::Error with the device's reason.
class HistoryCsvWriter : public HistoryEventSink
{
public:
    explicit HistoryCsvWriter(QIODevice& device) : device_(device) {}

    void begin(qint64 count) override;
    bool take(const HistoryEvent& event) override;

    qint64 written() const noexcept { return written_; }

private:
    void writeRecord(std::initializer_list<QString> fields);

    void write(const QByteArray& bytes);

    QIODevice& device_;
    qint64 written_ = 0;
};

} // namespace vorlen
