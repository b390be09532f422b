#pragma once

#include "eventlog/ConnectionSettings.h"
#include "eventlog/FbAttachment.h"
#include "eventlog/FbStatement.h"
#include "eventlog/FbTransaction.h"
#include "eventlog/HistoryDataSet.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <mutex>

namespace vorlen {

// The event log's data module: the connection to the database, the long-lived history
// transaction, the appending of entries to HISTORICO and the history data set that reads them
// back.
class TDatabase : public QObject
{
    Q_OBJECT

public:
    // Connects to the event log that the installation's settings name, with their account.
    explicit TDatabase(QObject* parent = nullptr);
    explicit TDatabase(const ConnectionSettings& settings, QObject* parent = nullptr);
    // A comment still pending in the history is posted first; at the end of the run nobody is
    // left to hear about a failure, so that one is silent.
    ~TDatabase() override;

    // Appends one entry with the current local time. Never fails towards its caller: an entry
    // that cannot be written is lost without a word.
    void LogEvent(const QString& local, const QString& mensagem) noexcept;

    // Runs the history query for the rows whose DATA lies between start and end, both included,
    // newest first. A pending comment is posted first; when that fails, the error goes to the
    // caller and no query runs. Every other failure also goes to the caller and leaves the
    // history closed and empty: "Transaction is not active" when the connection never opened
    // in this run; after a lost connection, the server's error, and the next call attaches
    // again.
    void OpenHistory(const QDateTime& start, const QDateTime& end);

    // Makes sure the history can reach the server: throws "Transaction is not active" when the
    // connection never opened in this run, and makes one attempt to attach again when it was
    // lost (throwing the server's error when that fails too).
    void attachForHistory();

    bool isConnected() const noexcept { return DB.isAttached(); }
    // Whether the connection, with Transaction, was open at some moment of this run. When it
    // failed to open at start-up, Transaction is never started (the history query then reports
    // "Transaction is not active"); one that was open and got lost is opened again by the next
    // append or query.
    bool wasEverConnected() const noexcept { return everConnected_; }

    // One attempt to attach again after the connection was lost, restarting Transaction.
    // Returns whether it worked; on failure everything stays closed.
    bool reconnect() noexcept;
    // Lets go of every handle of a connection that no longer works, without a word.
    void dropConnection() noexcept;

    // The module's components, as the rest of the event log uses them.
    FbAttachment DB;
    FbTransaction Transaction;
    FbStatement InsertSQL;
    FbTransaction InsertTransaction;
    std::recursive_mutex insertLock;
    // The history data set and what the history window binds to. Declared after DB and
    // Transaction, which it uses.
    HistoryDataSet Historico;
    HistoryDataSet* const DS_Historico = &Historico;

private:
    bool openConnection() noexcept;
    void attachAndStart();
    void appendEntry(const QString& local, const QString& mensagem);
    void handleFailure(bool connectionLost) noexcept;

    ConnectionSettings settings_;
    bool everConnected_ = false;
};

// The one data module of the process; nullptr until the program creates it.
extern TDatabase* Database;

} // namespace vorlen
