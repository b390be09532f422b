#include "DB.h"

#include "firebird/FbError.h"
#include "common/Clock.h"

namespace vorlen {

namespace {

QString insertText()
{
    return QStringLiteral("insert into HISTORICO\n"
                          "  (DATA, LOCAL, MENSAGEM)\n"
                          "values\n"
                          "  (:DATA, :LOCAL, :MENSAGEM)");
}

// Ends a transaction that is still active at the end of the run: commit, and if even that
// fails, roll back without a word.
void finish(FbTransaction& transaction) noexcept
{
    if (!transaction.isActive())
        return;
    try {
        transaction.commit();
    } catch (...) {
        transaction.release();
    }
}

} // namespace

TDatabase::TDatabase(const ConnectionSettings& settings, QObject* parent)
    : QObject(parent), settings_(settings), Transaction(DB), InsertSQL(DB, insertText()),
      InsertTransaction(DB), Historico(*this)
{
    // A server that cannot be reached now is not reported here: the start entry is lost like
    // any other, and the history query tells the operator.
    everConnected_ = openConnection();
    LogEvent(QStringLiteral("SISTEMA"), QStringLiteral("Sistema inicializado"));
}

TDatabase::~TDatabase()
{
    try {
        Historico.post();
    } catch (...) {
        // Nobody is left to tell; the comment is lost as with a crash.
    }
    Historico.close();
    finish(InsertTransaction);
    finish(Transaction);
    InsertSQL.release();
    DB.release();
}

bool TDatabase::openConnection() noexcept
{
    try {
        attachAndStart();
        return true;
    } catch (...) {
        return false;
    }
}

void TDatabase::attachAndStart()
{
    try {
        DB.attach(settings_.database, settings_.userName, settings_.password);
        Transaction.start();
    } catch (...) {
        dropConnection();
        throw;
    }
}

void TDatabase::dropConnection() noexcept
{
    // The history keeps its rows and a pending comment; its handles die with the connection.
    Historico.releaseHandles();
    InsertSQL.release();
    InsertTransaction.release();
    Transaction.release();
    DB.release();
}

void TDatabase::attachForHistory()
{
    // As it always was when the server was down at start-up: the start-up ends with this.
    if (!everConnected_)
        throw Error(QStringLiteral("Transaction is not active"));
    if (DB.isAttached() && Transaction.isActive())
        return;
    dropConnection();
    attachAndStart();
}

void TDatabase::OpenHistory(const QDateTime& start, const QDateTime& end)
{
    // A comment typed and not yet posted is not thrown away by a new query.
    Historico.post();
    Historico.close();
    attachForHistory();
    try {
        // Ending the transaction now releases what the previous query held on the server.
        Transaction.commit();
        Transaction.start();
        Historico.open(start, end);
    } catch (const FbError& error) {
        Historico.close();
        // A connection found dead here is let go, so that the next query attaches again.
        if (error.isConnectionLost() || !DB.isAlive())
            dropConnection();
        throw;
    } catch (...) {
        Historico.close();
        throw;
    }
}

void TDatabase::LogEvent(const QString& local, const QString& mensagem) noexcept
{
    bool written = false;
    QString cause;
    try {
        std::lock_guard lock(insertLock);
        try {
            appendEntry(local, mensagem);
            written = true;
        } catch (const FbError& error) {
            cause = error.message();
            handleFailure(error.isConnectionLost());
        } catch (const Error& error) {
            cause = error.message();
            handleFailure(false);
        } catch (...) {
            handleFailure(false);
        }
    } catch (...) {
        // Not even the lock could be taken; the entry is lost like any other failed one.
    }
    setLogState(written, cause);
}

void TDatabase::setLogState(bool writable, const QString& cause) noexcept
{
    if (writable == logWritable_)
        return;
    logWritable_ = writable;
    try {
        logFailure_ = cause;
        emit logStateChanged(writable, cause);
    } catch (...) {
        // A slot that throws is its own fault; the log goes on.
    }
}

void TDatabase::appendEntry(const QString& local, const QString& mensagem)
{
    if (!DB.isAttached()) {
        // One attempt per entry, never a loop: the log works again once the server is back.
        if (everConnected_) {
            // Failing, it lets go of everything and throws the server's reason.
            dropConnection();
            attachAndStart();
        } else {
            // The connection never opened at start-up: attach for the log only, and leave
            // Transaction unstarted as it was.
            DB.attach(settings_.database, settings_.userName, settings_.password);
        }
    }

    InsertTransaction.start();
    if (!InsertSQL.isPrepared())
        InsertSQL.prepare(InsertTransaction);
    InsertSQL.clearParameters();
    InsertSQL.setTimestamp(QStringLiteral("DATA"), Clock::now());
    // A text longer than its column is logged cut to the column's length rather than lost
    // altogether: the start of an alarm's message is worth keeping.
    InsertSQL.setText(QStringLiteral("LOCAL"),
                      local.left(InsertSQL.parameterLength(QStringLiteral("LOCAL"))));
    InsertSQL.setText(QStringLiteral("MENSAGEM"),
                      mensagem.left(InsertSQL.parameterLength(QStringLiteral("MENSAGEM"))));
    InsertSQL.execute(InsertTransaction);
    InsertTransaction.commit();
}

void TDatabase::handleFailure(bool connectionLost) noexcept
{
    if (InsertTransaction.isActive()) {
        try {
            InsertTransaction.rollback();
        } catch (...) {
            // The entry is lost either way; a failed rollback has already let go of it.
        }
    }
    // A dead connection is let go now, so that the next append attaches again instead of
    // failing on the same handles for the rest of the run.
    if (DB.isAttached() && (connectionLost || !DB.isAlive()))
        dropConnection();
}

} // namespace vorlen
