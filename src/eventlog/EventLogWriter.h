#pragma once

#include "eventlog/ConnectionSettings.h"

#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>

namespace vorlen {

class Journal;
class TDatabase;

// Writes the journal's entries into the event log from a thread of its own, over a connection of
// its own. However long the server takes to answer (a central log across the site's network whose
// link is cut: every attempt to connect waits seconds), the window's thread goes on showing and
// sounding alarms; the entries wait in the journal meanwhile, as they always do until written.
class EventLogWriter : public QObject
{
    Q_OBJECT

public:
    // Starts the thread, which connects and writes whatever waits in the journal.
    EventLogWriter(const ConnectionSettings& settings, Journal& journal);
    // Lets the writing asked for so far run (what cannot be written stays in the journal for the
    // next start), then ends the thread.
    ~EventLogWriter() override;

    EventLogWriter(const EventLogWriter&) = delete;
    EventLogWriter& operator=(const EventLogWriter&) = delete;

    // Asks for everything waiting in the journal to be written, and returns at once. Asked again
    // before the writer got to it, it is still one write.
    void write();
    // Has the state of the log told once more through logStateChanged, after the writes asked
    // for so far: for a listener connected after the start.
    void reportState();

signals:
    // The log became writable again, or stopped being so (`cause` says why). Emitted from the
    // writer's thread.
    void logStateChanged(bool writable, const QString& cause);
    // A write ended: how many entries wait may have changed. From the writer's thread.
    void wrote();

private:
    QThread thread_;
    // Lives in thread_; the database is made, used and destroyed there only.
    QObject* worker_;
    std::unique_ptr<TDatabase> database_;
    std::atomic<bool> requested_{false};
};

} // namespace vorlen
