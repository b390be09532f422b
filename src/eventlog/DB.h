#pragma once

#include "eventlog/ConnectionSettings.h"
#include "eventlog/EventLogWriter.h"
#include "eventlog/HistoryDataSet.h"
#include "eventlog/HistoryEvents.h"
#include "eventlog/HistorySource.h"

#include <QDateTime>
#include <QObject>
#include <QString>

namespace vorlen {

class Journal;

// The event log: what the program appends to HISTORICO, and the history that reads it back.
// Two parts, each with a connection of its own: the writer, which writes the journal's entries on
// a thread of its own so that a server slow to answer never holds up the window's thread, and the
// history with its data set, which the history window shows.
//
// Every entry reaches HISTORICO through the journal: in order, many rows per transaction when
// many wait, each with its own time of receipt as DATA, and marked done in the journal only after
// the commit. While the server cannot be reached, entries wait in the journal and are written as
// soon as it is back.
class TDatabase : public QObject
{
    Q_OBJECT

public:
    // Starts the writer, which writes first what the journal kept from an earlier run, connects
    // the history and appends the start entry, and gives the writer a moment to write it. A
    // server that cannot be reached now is not reported here: the history query tells the
    // operator.
    TDatabase(const ConnectionSettings& settings, Journal& journal, QObject* parent = nullptr);
    // A comment still pending in the history is posted first; at the end of the run nobody is
    // left to hear about a failure, so that one is silent. The writer writes what was asked of it
    // until now; what it cannot write stays in the journal.
    ~TDatabase() override;

    // Appends one entry of the program's own with the current local time. Never fails towards
    // its caller: the entry waits in the journal until it can be written.
    void LogEvent(const QString& local, const QString& mensagem) noexcept;
    // Has every entry waiting in the journal written, oldest first, and returns at once.
    void writeJournal() noexcept;

    // Runs the history query for the rows whose DATA lies between start and end, both included,
    // newest first (HistoryDataSet::open says how it fails).
    void OpenHistory(const QDateTime& start, const QDateTime& end);

    // Hands every event whose DATA lies between start and end, both included, newest first, to
    // the sink, straight from the server and beside the history: the list, its transaction and
    // what it has fetched stay as they are. A pending comment is posted first, so that what is
    // read carries it; failures go to the caller as OpenHistory's do.
    void ReadEvents(const QDateTime& start, const QDateTime& end, HistoryEventSink& sink);

    // The history data set, which the history window shows.
    HistoryDataSet& history() noexcept { return Historico; }
    const HistoryDataSet& history() const noexcept { return Historico; }
    const HistorySource& historySource() const noexcept { return source_; }
    EventLogWriter& writer() noexcept { return writer_; }

    // How many entries wait to be written.
    std::size_t waitingEntries() const;

private:
    Journal& journal_;
    EventLogWriter writer_;
    HistorySource source_;
    HistoryDataSet Historico;
};

} // namespace vorlen
