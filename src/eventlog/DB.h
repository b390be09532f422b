#pragma once

#include "eventlog/ConnectionSettings.h"
#include "eventlog/EventLogWriter.h"

#include <QObject>
#include <QString>
#include <cstddef>

namespace vorlen {

class Journal;

// The event log as the program writes it: every entry reaches HISTORICO through the journal, in
// order, many rows per transaction when many wait, each with its own time of receipt as DATA,
// and marked done in the journal only after the commit. While the server cannot be reached,
// entries wait in the journal and are written as soon as it is back. The writing runs on the
// writer's thread over a connection of its own, so that a server slow to answer, or one that
// does not answer at all, never holds up the window's thread, which shows the alarms.
class TDatabase : public QObject
{
    Q_OBJECT

public:
    // Starts the writer, which writes first what the journal kept from an earlier run, and
    // appends the start entry. Returns at once.
    TDatabase(const ConnectionSettings& settings, Journal& journal, QObject* parent = nullptr);
    // The writer writes what was asked of it until now, waiting as long as that takes; the
    // program bounds that with the writer's finish() first. What it cannot write stays in the
    // journal.
    ~TDatabase() override;

    // Appends one entry of the program's own with the current local time. Never fails towards
    // its caller: the entry waits in the journal until it can be written.
    void LogEvent(const QString& local, const QString& mensagem) noexcept;
    // Has every entry waiting in the journal written, oldest first, and returns at once.
    void writeJournal() noexcept;

    EventLogWriter& writer() noexcept { return writer_; }

    // How many entries wait to be written.
    std::size_t waitingEntries() const;

private:
    Journal& journal_;
    EventLogWriter writer_;
};

} // namespace vorlen
