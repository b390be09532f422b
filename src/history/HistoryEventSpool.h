#pragma once

#include "history/HistoryEvents.h"

#include <QDataStream>
#include <QTemporaryFile>

namespace vorlen {

// Keeps the events of a reading in a temporary file of its own (readable by this user only,
// removed with the spool), so that they can be handed on once the reading is complete: whatever
// the window's size, memory stays flat. Failures of the file throw vorlen::Error.
class HistoryEventSpool : public HistoryEventSink
{
public:
    HistoryEventSpool();

    void begin(qint64 count) override;
    bool take(const HistoryEvent& event) override;

    // The events taken so far.
    qint64 count() const noexcept { return count_; }

    // Hands the kept events to the sink in the order they came: begin() with their number,
    // then each of them. Returns false when the sink stopped it.
    bool replay(HistoryEventSink& sink);

private:
    void check(const QDataStream& stream) const;

    QTemporaryFile file_;
    QDataStream stream_;
    qint64 count_ = 0;
};

} // namespace vorlen
