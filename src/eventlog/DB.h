#pragma once

#include "eventlog/ConnectionSettings.h"
#include "eventlog/HistoryDataSet.h"
#include "eventlog/HistoryEvents.h"
#include "firebird/FbAttachment.h"
#include "firebird/FbStatement.h"
#include "firebird/FbTransaction.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vorlen {

class Journal;
struct JournalEntry;

// The event log's data module: the connection to the database, the long-lived history
// transaction, the writing of the journal's entries to HISTORICO and the history data set that
// reads them back. Its handles are its own; callers append, write, query and read the history
// data set.
//
// Every entry reaches HISTORICO through the journal: in order, many rows per transaction when
// many wait, each with its own time of receipt as DATA, and marked done in the journal only after
// the commit. While the server cannot be reached, entries wait in the journal and are written as
// soon as it is back: on the next entry, and on a timer that runs only while entries wait.
class TDatabase : public QObject
{
    Q_OBJECT

public:
    // Seconds between two attempts to write what waits while the server cannot be reached.
    static constexpr int retryIntervalMs = 2000;

    // Connects to the database of the settings, writes what the journal kept from an earlier run
    // and appends the start entry. A server that cannot be reached now is not reported here: the
    // history query tells the operator. Without a journal, one of its own is kept in memory.
    explicit TDatabase(const ConnectionSettings& settings, Journal* journal = nullptr,
                       QObject* parent = nullptr);

    // The program keeps the two parts apart, each with a connection of its own, so that a
    // server slow to answer holds up the writing of the log and never the window's thread.
    enum class Part
    {
        // Serves the history and appends entries (its start entry among them), and leaves
        // every write to `writeElsewhere`, which it calls whenever entries wait.
        History,
        // Writes the journal's entries, on a thread of its own (EventLogWriter); appends no
        // start entry.
        Writer
    };
    TDatabase(Part part, const ConnectionSettings& settings, Journal& journal,
              std::function<void()> writeElsewhere = {});
    // A comment still pending in the history is posted first; at the end of the run nobody is
    // left to hear about a failure, so that one is silent. What the journal holds stays there.
    ~TDatabase() override;

    // Appends one entry of the program's own with the current local time. Never fails towards
    // its caller: the entry waits in the journal until it can be written.
    void LogEvent(const QString& local, const QString& mensagem) noexcept;

    // Writes every entry waiting in the journal, oldest first (the history part asks the writer
    // to). Never fails towards its caller.
    void writeJournal() noexcept;

    // Runs the history query for the rows whose DATA lies between start and end, both included,
    // newest first. A pending comment is posted first; when that fails, the error goes to the
    // caller and no query runs. Every other failure also goes to the caller and leaves the
    // history closed and empty: "Transaction is not active" when the connection never opened
    // in this run (or why it was refused, when the server setting or the wire's security is at
    // fault); otherwise the server's error. A connection found gone is attached again and the
    // query run once more within the same call.
    void OpenHistory(const QDateTime& start, const QDateTime& end);

    // Hands every event whose DATA lies between start and end, both included, newest first, to
    // the sink, straight from the server and beside the history: the list, its transaction and
    // what it has fetched stay as they are. A pending comment is posted first, so that what is
    // read carries it; failures go to the caller as OpenHistory's do.
    void ReadEvents(const QDateTime& start, const QDateTime& end, HistoryEventSink& sink);

    // The history data set, which the history window shows.
    HistoryDataSet& history() noexcept { return Historico; }
    const HistoryDataSet& history() const noexcept { return Historico; }

    bool isConnected() const noexcept { return DB.isAttached(); }
    // Whether the connection, with the history transaction, was open at some moment of this
    // run. When it failed to open at start-up, the history transaction is never started (the
    // history query then reports "Transaction is not active"); one that was open and got lost
    // is opened again by the next write or query.
    bool wasEverConnected() const noexcept { return everConnected_; }
    bool isHistoryTransactionActive() const noexcept { return Transaction.isActive(); }
    // A write that is still under way: never true between two calls.
    bool isAppendUnderWay() const noexcept { return InsertTransaction.isActive(); }

    // Whether the last attempt to write the log worked; when not, why and since when.
    bool isLogWritable() const noexcept { return logFailure_.isEmpty(); }
    const QString& logFailure() const noexcept { return logFailure_; }
    const QDateTime& logFailingSince() const noexcept { return logFailingSince_; }
    std::size_t waitingEntries() const;

signals:
    // The log became writable again, or stopped being so (`cause` says why).
    void logStateChanged(bool writable, const QString& cause);

private:
    // The history data set runs its statements on this module's connection and history
    // transaction, and hands back a connection it found dead.
    friend class HistoryDataSet;

    bool openConnection() noexcept;
    void attachAndStart();
    // Attaches, and remembers whether the connection was refused for a reason that no retry
    // changes (its security, or a setting that names no server).
    void attach();
    // Makes sure the history can reach the server: throws "Transaction is not active" when the
    // connection never opened in this run, and attaches again when it was lost (throwing the
    // server's error when that fails too).
    void attachForHistory();
    // Runs an operation of the history; when it finds the connection gone, attaches again and
    // runs it once more.
    void withHistoryConnection(const std::function<void()>& operation);
    bool isConnectionGone(const std::exception& error) noexcept;
    // Lets go of every handle of a connection that no longer works, without a word.
    void dropConnection() noexcept;

    enum class WriteOutcome
    {
        Written,
        Unreachable,
        Refused
    };
    WriteOutcome writeOnce(const std::vector<JournalEntry>& entries, QString& cause) noexcept;
    WriteOutcome write(const std::vector<JournalEntry>& entries, QString& cause) noexcept;
    void writeEntries(const std::vector<JournalEntry>& entries);
    void rollBackAppend() noexcept;
    void setLogState(const QString& failure);

    void start(bool startEntry);

    ConnectionSettings settings_;
    std::function<void()> writeElsewhere_;
    std::unique_ptr<Journal> ownJournal_;
    Journal& journal_;
    bool everConnected_ = false;
    // Why the last attach was refused for good, or empty.
    QString refusal_;
    QString logFailure_;
    QDateTime logFailingSince_;
    QTimer retryTimer_;

    FbAttachment DB;
    FbTransaction Transaction;
    FbStatement InsertSQL;
    // Asks whether an entry whose earlier commit went unanswered is in the table already.
    FbStatement ExistsSQL;
    FbTransaction InsertTransaction;
    std::recursive_mutex insertLock;
    // Declared after DB and Transaction, which it uses.
    HistoryDataSet Historico;
};

} // namespace vorlen
