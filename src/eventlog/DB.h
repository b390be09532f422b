#pragma once

#include "eventlog/ConnectionSettings.h"
#include "eventlog/EventLogWriter.h"
#include "history/HistoryDataSet.h"
#include "history/HistoryEvents.h"
#include "history/HistorySource.h"
#include "history/HistoryThread.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vorlen {

class Journal;

// The event log: what the program appends to HISTORICO, and the history that reads it back.
// Two parts, each with a connection and a thread of its own, so that a server slow to answer, or
// one that does not answer at all, never holds up the window's thread, which shows the alarms:
// the writer, which writes the journal's entries, and the history, whose data set the history
// window shows and whose work on the server runs on the history's thread.
//
// Every entry reaches HISTORICO through the journal: in order, many rows per transaction when
// many wait, each with its own time of receipt as DATA, and marked done in the journal only after
// the commit. While the server cannot be reached, entries wait in the journal and are written as
// soon as it is back.
class TDatabase : public QObject
{
    Q_OBJECT

public:
    // Starts the writer, which writes first what the journal kept from an earlier run, appends
    // the start entry, and starts the history's thread, which connects and lets the writer store
    // the start entry before the first query, so that the first list holds it. Returns at once: a
    // server that cannot be reached now is told by the history's first query.
    TDatabase(const ConnectionSettings& settings, Journal& journal, QObject* parent = nullptr);
    // Ends the history (endHistory) and waits for both threads as long as they take; the program
    // bounds that with finishHistory() and the writer's finish() first. The writer writes what was
    // asked of it until now; what it cannot write stays in the journal.
    ~TDatabase() override;

    // Appends one entry of the program's own with the current local time. Never fails towards
    // its caller: the entry waits in the journal until it can be written.
    void LogEvent(const QString& local, const QString& mensagem) noexcept;
    // Has every entry waiting in the journal written, oldest first, and returns at once.
    void writeJournal() noexcept;

    // Asks for the history query of the rows whose DATA lies between start and end, both
    // included, newest first; returns at once (HistoryDataSet::open says how it answers).
    void OpenHistory(const QDateTime& start, const QDateTime& end);

    // Hands every event whose DATA lies between start and end, both included, newest first, to
    // the sink on the history's thread, straight from the server and beside the history: the
    // list, its transaction and what it has fetched stay as they are. A pending comment is posted
    // first, so that what is read carries it. Returns at once; `done` runs on the thread of
    // `context` with the failure (nothing once every event came, or the sink stopped the reading).
    void ReadEvents(const QDateTime& start, const QDateTime& end,
                    std::shared_ptr<HistoryEventSink> sink, QObject* context,
                    std::function<void(const std::optional<QString>&)> done);

    // The history data set, which the history window shows.
    HistoryDataSet& history() noexcept { return *Historico; }
    const HistoryDataSet& history() const noexcept { return *Historico; }
    HistoryThread& historyThread() noexcept { return *historyThread_; }
    // The history's connection and transaction once everything asked of the history's thread
    // is done: for tests, since it waits for the server.
    HistorySource::State historyState();
    EventLogWriter& writer() noexcept { return writer_; }

    // Ends the history at the end of the program: a pending comment is posted, then the history
    // transaction committed and the connection closed. Returns at once.
    void endHistory();
    // endHistory(), then waits at most `timeout` for the history's thread; true once it ended.
    // When it has not (a server that does not answer), the thread goes on and holds on to this
    // object: whoever gives up on it must leave it alone and end the process.
    bool finishHistory(std::chrono::milliseconds timeout);

    // How many entries wait to be written.
    std::size_t waitingEntries() const;

private:
    Journal& journal_;
    EventLogWriter writer_;
    std::unique_ptr<HistoryThread> historyThread_;
    std::unique_ptr<HistoryDataSet> Historico;
};

} // namespace vorlen
