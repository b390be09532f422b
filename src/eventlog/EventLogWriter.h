#pragma once

#include "common/CoalescedCall.h"
#include "common/WorkerThread.h"
#include "eventlog/ConnectionSettings.h"

#include <QObject>
#include <chrono>
#include <memory>

class QTimer;

namespace vorlen {

class Journal;
class JournalWriter;

// Writes the journal's entries into the event log from a thread of its own, over a connection of
// its own. However long the server takes to answer (a central log across the site's network whose
// link is cut: every attempt to connect waits seconds), the window's thread goes on showing and
// sounding alarms; the entries wait in the journal meanwhile, as they always do until written.
// While entries wait for a server out of reach, they are tried again every few seconds, and only
// then: nothing runs while nothing waits.
class EventLogWriter : public QObject
{
    Q_OBJECT

public:
    // Between two attempts to write what waits while the server cannot be reached.
    static constexpr std::chrono::milliseconds retryInterval{2000};

    // Starts the thread, which connects and writes whatever waits in the journal.
    EventLogWriter(const ConnectionSettings& settings, Journal& journal);
    // Lets the writing asked for so far run (what cannot be written stays in the journal for the
    // next start), then ends the thread; waits for it as long as it takes.
    ~EventLogWriter() override;

    EventLogWriter(const EventLogWriter&) = delete;
    EventLogWriter& operator=(const EventLogWriter&) = delete;

    // Asks for everything waiting in the journal to be written, and returns at once. Asked again
    // before the writer got to it, it is still one write.
    void write();
    // Has the state of the log told once more through logStateChanged, after the writes asked
    // for so far: for a listener connected after the start.
    void reportState();
    // Waits until the writes asked for so far have been tried, at most `timeout`; false when
    // the time ran out first (a server that does not answer).
    bool waitUntilWritten(std::chrono::milliseconds timeout);
    // Asks the thread to end once the writing asked for so far has run; returns at once.
    void requestFinish();
    // Lets the writing asked for so far run, then ends the thread, waiting at most `timeout`;
    // true once the thread has ended. When it has not, the thread goes on writing and holds on to
    // this object and the journal: whoever gives up on it must leave both alone and end the
    // process.
    bool finish(std::chrono::milliseconds timeout);

signals:
    // The log became writable again, or stopped being so (`cause` says why). Emitted from the
    // writer's thread.
    void logStateChanged(bool writable, const QString& cause);
    // A write ended: how many entries wait may have changed. From the writer's thread.
    void wrote();

private:
    // Runs on the writer's thread.
    void writeNow();

    // The journal writer and the retry timer are made, used and destroyed on this thread only.
    WorkerThread thread_;
    std::unique_ptr<JournalWriter> writer_;
    QTimer* retry_ = nullptr;
    // Asked again before the writer got to it, it is still one write.
    CoalescedCall write_{thread_.worker(), [this] {
                             writeNow();
                         }};
};

} // namespace vorlen
