#pragma once

#include "eventlog/ConnectionSettings.h"
#include "eventlog/HistoryDataSet.h"
#include "firebird/FbAttachment.h"
#include "firebird/FbStatement.h"
#include "firebird/FbTransaction.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <mutex>

namespace vorlen {

// The event log's data module: the connection to the database, the long-lived history
// transaction, the appending of entries to HISTORICO and the history data set that reads them
// back. Its handles are its own; callers append, query and read the history data set.
class TDatabase : public QObject
{
    Q_OBJECT

public:
    // Connects to the database of the settings and appends the start entry. A server that cannot
    // be reached now is not reported here: the history query tells the operator.
    explicit TDatabase(const ConnectionSettings& settings, QObject* parent = nullptr);
    // A comment still pending in the history is posted first; at the end of the run nobody is
    // left to hear about a failure, so that one is silent.
    ~TDatabase() override;

    // Appends one entry with the current local time. Never fails towards its caller: an entry
    // that cannot be written is lost without a word, apart from logStateChanged.
    void LogEvent(const QString& local, const QString& mensagem) noexcept;

    // Whether the latest append worked, and the server's reason when it did not (also for the
    // start entry, appended before anybody could connect to logStateChanged).
    bool isLogWritable() const noexcept { return logWritable_; }
    QString logFailure() const { return logFailure_; }

    // Runs the history query for the rows whose DATA lies between start and end, both included,
    // newest first. A pending comment is posted first; when that fails, the error goes to the
    // caller and no query runs. Every other failure also goes to the caller and leaves the
    // history closed and empty: "Transaction is not active" when the connection never opened
    // in this run; after a lost connection, the server's error, and the next call attaches
    // again.
    void OpenHistory(const QDateTime& start, const QDateTime& end);

    // The history data set, which the history window shows.
    HistoryDataSet& history() noexcept { return Historico; }
    const HistoryDataSet& history() const noexcept { return Historico; }

    bool isConnected() const noexcept { return DB.isAttached(); }
    // Whether the connection, with the history transaction, was open at some moment of this
    // run. When it failed to open at start-up, the history transaction is never started (the
    // history query then reports "Transaction is not active"); one that was open and got lost
    // is opened again by the next append or query.
    bool wasEverConnected() const noexcept { return everConnected_; }
    bool isHistoryTransactionActive() const noexcept { return Transaction.isActive(); }
    // An append that is still under way: never true between two calls of LogEvent.
    bool isAppendUnderWay() const noexcept { return InsertTransaction.isActive(); }

signals:
    // An append worked after one failed, or failed after one worked (or at the first one).
    // Emitted on the thread that called LogEvent.
    void logStateChanged(bool writable, const QString& cause);

private:
    // The history data set runs its statements on this module's connection and history
    // transaction, and hands back a connection it found dead.
    friend class HistoryDataSet;

    bool openConnection() noexcept;
    void attachAndStart();
    // Makes sure the history can reach the server: throws "Transaction is not active" when the
    // connection never opened in this run, and makes one attempt to attach again when it was
    // lost (throwing the server's error when that fails too).
    void attachForHistory();
    // Lets go of every handle of a connection that no longer works, without a word.
    void dropConnection() noexcept;
    void appendEntry(const QString& local, const QString& mensagem);
    void handleFailure(bool connectionLost) noexcept;
    void setLogState(bool writable, const QString& cause) noexcept;

    ConnectionSettings settings_;
    bool everConnected_ = false;
    bool logWritable_ = true;
    QString logFailure_;

    FbAttachment DB;
    FbTransaction Transaction;
    FbStatement InsertSQL;
    FbTransaction InsertTransaction;
    std::recursive_mutex insertLock;
    // Declared after DB and Transaction, which it uses.
    HistoryDataSet Historico;
};

} // namespace vorlen
