#pragma once

#include "eventlog/ConnectionSettings.h"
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

// The history of the event log: the rows that the history window lists and comments, and the
// reading behind an export or a report. Its connection and its work on the server are on a
// thread of their own (HistoryThread), so that a server slow to answer, or one that does not
// answer at all, never holds up the window's thread, which shows the alarms.
class EventHistory : public QObject
{
    Q_OBJECT

public:
    // Starts the history's thread, which connects and runs `beforeFirstList` before the first
    // query (the program lets the writer store the start entry there, so that the first list
    // holds it). Returns at once: a server that cannot be reached now is told by the first query.
    EventHistory(const ConnectionSettings& settings, std::function<void()> beforeFirstList,
                 QObject* parent = nullptr);
    // Ends the history (requestFinish) and waits for its thread as long as it takes; the program
    // bounds that with finish() first.
    ~EventHistory() override;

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
    HistoryThread& historyThread() noexcept { return *thread_; }

    // The history's connection and transaction once everything asked of the history's thread
    // is done: for tests, since it waits for the server.
    HistorySource::State historyState();

    // Ends the history at the end of the program: a pending comment is posted, then the history
    // transaction committed and the connection closed. Returns at once.
    void requestFinish();
    // requestFinish(), then waits at most `timeout` for the history's thread; true once it ended.
    // When it has not (a server that does not answer), the thread goes on and holds on to this
    // object: whoever gives up on it must leave it alone and end the process.
    bool finish(std::chrono::milliseconds timeout);

private:
    std::unique_ptr<HistoryThread> thread_;
    std::unique_ptr<HistoryDataSet> Historico;
};

} // namespace vorlen
