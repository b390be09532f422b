#include "DB.h"

#include "common/Clock.h"
#include "common/Diagnostics.h"
#include "eventlog/Journal.h"
#include "firebird/FbCursor.h"
#include "firebird/FbError.h"

namespace vorlen {

namespace {

// Rows written in one transaction at the most, so that a long backlog still shows progress and
// a refused row costs little to find.
constexpr std::size_t batchSize = 500;

QString insertText()
{
    return QStringLiteral("insert into HISTORICO\n"
                          "  (DATA, LOCAL, MENSAGEM)\n"
                          "values\n"
                          "  (:DATA, :LOCAL, :MENSAGEM)");
}

QString existsText()
{
    return QStringLiteral("select count(*) from HISTORICO\n"
                          "where DATA = :DATA and LOCAL = :LOCAL and MENSAGEM = :MENSAGEM");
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

QString messageOf(const std::exception& error)
{
    if (const auto* ours = dynamic_cast<const Error*>(&error))
        return ours->message();
    return QString::fromLocal8Bit(error.what());
}

} // namespace

TDatabase::TDatabase(const ConnectionSettings& settings, Journal* journal, QObject* parent)
    : QObject(parent), settings_(settings),
      ownJournal_(journal ? nullptr : std::make_unique<Journal>()),
      journal_(journal ? *journal : *ownJournal_), Transaction(DB), InsertSQL(DB, insertText()),
      ExistsSQL(DB, existsText()), InsertTransaction(DB), Historico(*this)
{
    start(true);
}

TDatabase::TDatabase(Part part, const ConnectionSettings& settings, Journal& journal,
                     std::function<void()> writeElsewhere)
    : settings_(settings),
      writeElsewhere_(part == Part::History ? std::move(writeElsewhere) : std::function<void()>{}),
      journal_(journal), Transaction(DB), InsertSQL(DB, insertText()), ExistsSQL(DB, existsText()),
      InsertTransaction(DB), Historico(*this)
{
    start(part == Part::History);
}

void TDatabase::start(bool startEntry)
{
    retryTimer_.setSingleShot(true);
    retryTimer_.setInterval(retryIntervalMs);
    connect(&retryTimer_, &QTimer::timeout, this, &TDatabase::writeJournal);

    // A server that cannot be reached now is not reported to the operator here: the history
    // query tells. The administrator reads the cause on standard error.
    everConnected_ = openConnection();
    if (startEntry)
        LogEvent(QStringLiteral("SISTEMA"), QStringLiteral("Sistema inicializado"));
    else
        writeJournal();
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
    ExistsSQL.release();
    DB.release();
}

bool TDatabase::openConnection() noexcept
{
    try {
        attachAndStart();
        return true;
    } catch (const std::exception& error) {
        setLogState(messageOf(error));
        return false;
    } catch (...) {
        return false;
    }
}

void TDatabase::attachAndStart()
{
    try {
        attach();
        Transaction.start();
    } catch (...) {
        dropConnection();
        throw;
    }
}

void TDatabase::attach()
{
    try {
        settings_.attach(DB);
        refusal_.clear();
    } catch (const FbRefusedError& error) {
        refusal_ = error.message();
        throw;
    }
}

void TDatabase::dropConnection() noexcept
{
    // The history keeps its rows and a pending comment; its handles die with the connection.
    Historico.connectionLost();
    InsertSQL.release();
    ExistsSQL.release();
    InsertTransaction.release();
    Transaction.release();
    DB.release();
}

bool TDatabase::isConnectionGone(const std::exception& error) noexcept
{
    const auto* fbError = dynamic_cast<const FbError*>(&error);
    return (fbError && fbError->isConnectionLost()) || (DB.isAttached() && !DB.isAlive());
}

void TDatabase::attachForHistory()
{
    // As it always was when the server was down at start-up: the start-up ends with this.
    // A connection refused for good says why instead: only the administrator can mend it.
    if (!everConnected_)
        throw Error(refusal_.isEmpty() ? QStringLiteral("Transaction is not active") : refusal_,
                    settings_.unreadableSettings);
    if (DB.isAttached() && Transaction.isActive())
        return;
    dropConnection();
    attachAndStart();
}

void TDatabase::withHistoryConnection(const std::function<void()>& operation)
{
    attachForHistory();
    try {
        operation();
        return;
    } catch (const std::exception& error) {
        // After a restart of the server the handles still look alive until they are used: the
        // first use finds out, and the same call attaches again, so nothing is lost to it.
        if (!isConnectionGone(error))
            throw;
    }
    dropConnection();
    attachAndStart();
    operation();
}

void TDatabase::OpenHistory(const QDateTime& start, const QDateTime& end)
{
    // A comment typed and not yet posted is not thrown away by a new query.
    Historico.post();
    Historico.close();
    try {
        withHistoryConnection([&] {
            // Ending the transaction now releases what the previous query held on the server.
            Transaction.commit();
            Transaction.start();
            Historico.open(start, end);
        });
    } catch (const std::exception& error) {
        Historico.close();
        // A connection found dead here is let go, so that the next query attaches again.
        if (isConnectionGone(error))
            dropConnection();
        throw;
    }
}

void TDatabase::ReadEvents(const QDateTime& start, const QDateTime& end, HistoryEventSink& sink)
{
    Historico.post();
    attachForHistory();
    try {
        readHistoryEvents(DB, start, end, sink);
    } catch (const FbError& error) {
        if (error.isConnectionLost() || !DB.isAlive())
            dropConnection();
        throw;
    }
}

void TDatabase::LogEvent(const QString& local, const QString& mensagem) noexcept
{
    try {
        if (!journal_.appendProgramEntry(Clock::now(), local.toLatin1(), mensagem.toLatin1()))
            qCWarning(lcEventLog).noquote()
                << QStringLiteral("the entry \"%1\" could not be kept").arg(mensagem);
    } catch (...) {
        // Not even memory for it: the entry is lost like any other failed one.
    }
    writeJournal();
}

std::size_t TDatabase::waitingEntries() const
{
    return journal_.unloggedCount();
}

void TDatabase::writeJournal() noexcept
{
    if (writeElsewhere_) {
        writeElsewhere_();
        return;
    }
    try {
        std::lock_guard lock(insertLock);
        // The log counts as failing while the latest entry it tried was refused: a table the
        // server refuses every entry for must show, even though nothing waits.
        QString refusal;
        for (;;) {
            const std::vector<JournalEntry> batch = journal_.unloggedEntries(batchSize);
            if (batch.empty())
                break;
            QString cause;
            WriteOutcome outcome = write(batch, cause);
            if (outcome == WriteOutcome::Refused) {
                // One of them is refused: each on its own, so that the others still get in.
                for (const JournalEntry& entry : batch) {
                    outcome = batch.size() == 1 ? WriteOutcome::Refused : write({entry}, cause);
                    if (outcome == WriteOutcome::Unreachable)
                        break;
                    if (outcome == WriteOutcome::Refused) {
                        refusal = cause;
                        qCWarning(lcEventLog).noquote()
                            << QStringLiteral("the server refused the entry \"%1\" of %2, "
                                              "which is left out: %3")
                                   .arg(QString::fromLatin1(entry.mensagem),
                                        entry.received.toString(Qt::ISODate), cause);
                    } else {
                        refusal.clear();
                    }
                    journal_.markLogged(entry.sequence);
                }
            } else if (outcome == WriteOutcome::Written) {
                refusal.clear();
                journal_.markLogged(batch.back().sequence);
            }
            if (outcome == WriteOutcome::Unreachable) {
                setLogState(cause);
                retryTimer_.start();
                return;
            }
        }
        setLogState(refusal);
        retryTimer_.stop();
    } catch (...) {
        // Whatever it was, the entries stay in the journal for the next attempt.
        retryTimer_.start();
    }
}

TDatabase::WriteOutcome TDatabase::write(const std::vector<JournalEntry>& entries,
                                         QString& cause) noexcept
{
    const WriteOutcome first = writeOnce(entries, cause);
    if (first != WriteOutcome::Unreachable || !everConnected_)
        return first;
    // The connection was found gone while writing: attach again and write once more within the
    // same call, so that the first entry after a restart of the server is not held back.
    return writeOnce(entries, cause);
}

TDatabase::WriteOutcome TDatabase::writeOnce(const std::vector<JournalEntry>& entries,
                                             QString& cause) noexcept
{
    try {
        if (!DB.isAttached()) {
            if (everConnected_) {
                attachAndStart();
            } else {
                // The connection never opened at start-up: attach for the log only, and leave
                // the history transaction unstarted as it was.
                attach();
            }
        }
    } catch (const std::exception& error) {
        cause = messageOf(error);
        dropConnection();
        return WriteOutcome::Unreachable;
    } catch (...) {
        cause.clear();
        dropConnection();
        return WriteOutcome::Unreachable;
    }

    try {
        writeEntries(entries);
        return WriteOutcome::Written;
    } catch (const std::exception& error) {
        cause = messageOf(error);
        rollBackAppend();
        if (isConnectionGone(error)) {
            dropConnection();
            return WriteOutcome::Unreachable;
        }
        return WriteOutcome::Refused;
    } catch (...) {
        cause.clear();
        rollBackAppend();
        return WriteOutcome::Refused;
    }
}

void TDatabase::writeEntries(const std::vector<JournalEntry>& entries)
{
    InsertTransaction.start();
    if (!InsertSQL.isPrepared())
        InsertSQL.prepare(InsertTransaction);
    // A text longer than its column is logged cut to the column's length rather than lost
    // altogether: the start of an alarm's message is worth keeping.
    const unsigned localLength = InsertSQL.parameterLength(QStringLiteral("LOCAL"));
    const unsigned mensagemLength = InsertSQL.parameterLength(QStringLiteral("MENSAGEM"));
    for (const JournalEntry& entry : entries) {
        const QDateTime data = entry.received;
        const QString local = QString::fromLatin1(entry.local.left(localLength));
        const QString mensagem = QString::fromLatin1(entry.mensagem.left(mensagemLength));
        if (entry.maybeLogged) {
            // Its commit may have taken effect: written only if the row is not there yet.
            if (!ExistsSQL.isPrepared())
                ExistsSQL.prepare(InsertTransaction);
            ExistsSQL.clearParameters();
            ExistsSQL.setTimestamp(QStringLiteral("DATA"), data);
            ExistsSQL.setText(QStringLiteral("LOCAL"), local);
            ExistsSQL.setText(QStringLiteral("MENSAGEM"), mensagem);
            FbCursor found = ExistsSQL.openCursor(InsertTransaction);
            if (found.fetch() && found.integer(0) > 0)
                continue;
        }
        InsertSQL.clearParameters();
        InsertSQL.setTimestamp(QStringLiteral("DATA"), data);
        InsertSQL.setText(QStringLiteral("LOCAL"), local);
        InsertSQL.setText(QStringLiteral("MENSAGEM"), mensagem);
        InsertSQL.execute(InsertTransaction);
    }
    try {
        InsertTransaction.commit();
    } catch (...) {
        // The commit may have reached the server before the answer was lost.
        journal_.markMaybeLogged(entries.back().sequence);
        throw;
    }
}

void TDatabase::rollBackAppend() noexcept
{
    if (!InsertTransaction.isActive())
        return;
    try {
        InsertTransaction.rollback();
    } catch (...) {
        // The entries stay in the journal either way; a failed rollback has let go of it.
    }
}

void TDatabase::setLogState(const QString& failure)
{
    if (failure == logFailure_)
        return;
    const bool wasWritable = logFailure_.isEmpty();
    logFailure_ = failure;
    // The program tells the administrator of each change, with the state shown on its icon.
    if (failure.isEmpty()) {
        logFailingSince_ = {};
        emit logStateChanged(true, {});
        return;
    }
    if (wasWritable)
        logFailingSince_ = Clock::now();
    emit logStateChanged(false, failure);
}

} // namespace vorlen
