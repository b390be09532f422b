#pragma once

#include "eventlog/ConnectionSettings.h"
#include "eventlog/FbAttachment.h"
#include "eventlog/FbStatement.h"
#include "eventlog/FbTransaction.h"

#include <QObject>
#include <QString>
#include <mutex>

namespace vorlen {

// The event log's data module: the connection to the database, the long-lived history
// transaction, and the appending of entries to HISTORICO.
class TDatabase : public QObject
{
    Q_OBJECT

public:
    // Connects to "127.0.0.1:VORLEN" with the account from the installation's settings.
    explicit TDatabase(QObject* parent = nullptr);
    explicit TDatabase(const ConnectionSettings& settings, QObject* parent = nullptr);
    ~TDatabase() override;

    // Appends one entry with the current local time. Never fails towards its caller: an entry
    // that cannot be written is lost without a word.
    void LogEvent(const QString& local, const QString& mensagem) noexcept;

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

private:
    bool openConnection() noexcept;
    void appendEntry(const QString& local, const QString& mensagem);
    void handleFailure(bool connectionLost) noexcept;

    ConnectionSettings settings_;
    bool everConnected_ = false;
};

// The one data module of the process; nullptr until the program creates it.
extern TDatabase* Database;

} // namespace vorlen
