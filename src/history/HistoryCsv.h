#pragma once

#include "common/DelimitedText.h"
#include "history/HistoryEvents.h"

#include <QString>
#include <initializer_list>

class QIODevice;

namespace vorlen {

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
