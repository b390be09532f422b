#include "JournalWriter.h"

#include "common/Clock.h"
#include "common/Diagnostics.h"
#include "common/Error.h"
#include "eventlog/Journal.h"
#include "firebird/FbCursor.h"

namespace vorlen {

namespace {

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

} // namespace

JournalWriter::JournalWriter(const ConnectionSettings& settings, Journal& journal)
    : journal_(journal), connection_(settings, {.attached = {},
                                                .releasing =
                                                    [this] {
                                                        releaseHandles();
                                                    }}),
      InsertSQL(connection_.attachment(), insertText()),
      ExistsSQL(connection_.attachment(), existsText()), transaction_(connection_.attachment())
{}

JournalWriter::~JournalWriter()
{
    connection_.drop();
}

void JournalWriter::releaseHandles() noexcept
{
    InsertSQL.release();
    ExistsSQL.release();
    transaction_.release();
}

bool JournalWriter::write() noexcept
{
    QString refusal;
    for (;;) {
        const std::vector<JournalEntry> batch = journal_.unloggedEntries(batchSize);
        if (batch.empty())
            break;
        QString cause;
        Outcome outcome = writeBatch(batch, cause);
        if (outcome == Outcome::Refused) {
            // One of them is refused: each on its own, so that the others still get in.
            for (const JournalEntry& entry : batch) {
                outcome = batch.size() == 1 ? Outcome::Refused : writeBatch({entry}, cause);
                if (outcome == Outcome::Unreachable)
                    break;
                if (outcome == Outcome::Refused) {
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
        } else if (outcome == Outcome::Written) {
            refusal.clear();
            journal_.markLogged(batch.back().sequence);
        }
        if (outcome == Outcome::Unreachable) {
            setState(cause);
            return false;
        }
    }
    setState(refusal);
    return true;
}

JournalWriter::Outcome JournalWriter::writeBatch(const std::vector<JournalEntry>& entries,
                                                 QString& cause) noexcept
{
    try {
        connection_.run([&] {
            try {
                insert(entries);
            } catch (...) {
                if (transaction_.isActive()) {
                    try {
                        transaction_.rollback();
                    } catch (...) {
                        // The entries stay in the journal either way.
                    }
                }
                throw;
            }
        });
        return Outcome::Written;
    } catch (const std::exception& error) {
        cause = MessageOf(error);
        // A connection that is gone, or could not be made, is no refusal of the entries.
        return connection_.isAttached() ? Outcome::Refused : Outcome::Unreachable;
    } catch (...) {
        cause.clear();
        return Outcome::Refused;
    }
}

void JournalWriter::insert(const std::vector<JournalEntry>& entries)
{
    transaction_.start();
    if (!InsertSQL.isPrepared())
        InsertSQL.prepare(transaction_);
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
                ExistsSQL.prepare(transaction_);
            ExistsSQL.clearParameters();
            ExistsSQL.setTimestamp(QStringLiteral("DATA"), data);
            ExistsSQL.setText(QStringLiteral("LOCAL"), local);
            ExistsSQL.setText(QStringLiteral("MENSAGEM"), mensagem);
            FbCursor found = ExistsSQL.openCursor(transaction_);
            if (found.fetch() && found.integer(0) > 0)
                continue;
        }
        InsertSQL.clearParameters();
        InsertSQL.setTimestamp(QStringLiteral("DATA"), data);
        InsertSQL.setText(QStringLiteral("LOCAL"), local);
        InsertSQL.setText(QStringLiteral("MENSAGEM"), mensagem);
        InsertSQL.execute(transaction_);
    }
    try {
        transaction_.commit();
    } catch (...) {
        // The commit may have reached the server before the answer was lost.
        journal_.markMaybeLogged(entries.back().sequence);
        throw;
    }
}

void JournalWriter::setState(const QString& failure)
{
    if (failure == failure_)
        return;
    const bool wasWritable = failure_.isEmpty();
    failure_ = failure;
    if (failure.isEmpty()) {
        failingSince_ = {};
        emit logStateChanged(true, {});
        return;
    }
    if (wasWritable)
        failingSince_ = Clock::now();
    emit logStateChanged(false, failure);
}

} // namespace vorlen
