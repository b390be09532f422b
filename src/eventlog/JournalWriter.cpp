#include "JournalWriter.h"

#include "common/Clock.h"
#include "common/DelimitedText.h"
#include "common/Diagnostics.h"
#include "common/Error.h"
#include "firebird/FbCursor.h"
#include "firebird/FbError.h"
#include "journal/Journal.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <firebird/Interface.h>
#include <unistd.h>
#include <utility>

namespace vorlen {

namespace {

// The row of HISTORICO and its identity, in one round trip. In the block's body the names are
// its own variables.
QString entryText()
{
    return QStringLiteral(
        "execute block (DATA timestamp = :DATA,\n"
        "    LOCAL varchar(150) character set ISO8859_1 = :LOCAL,\n"
        "    MENSAGEM varchar(200) character set ISO8859_1 = :MENSAGEM,\n"
        "    MESA varchar(63) character set ISO8859_1 = :MESA,\n"
        "    DIARIO bigint = :DIARIO, SEQUENCIA bigint = :SEQUENCIA, TIPO smallint = :TIPO)\n"
        "as\n"
        "    declare CHAVE char(8) character set octets;\n"
        "begin\n"
        "    insert into HISTORICO (DATA, LOCAL, MENSAGEM) values (:DATA, :LOCAL, :MENSAGEM)\n"
        "        returning RDB$DB_KEY into :CHAVE;\n"
        "    insert into ENTRADAS\n"
        "        (MESA, DIARIO, SEQUENCIA, RECEBIDO, TIPO, LOCAL, MENSAGEM, HISTORICO)\n"
        "        values (:MESA, :DIARIO, :SEQUENCIA, :DATA, :TIPO, :LOCAL, :MENSAGEM, :CHAVE);\n"
        "end");
}

QString existsText()
{
    return QStringLiteral("select RECEBIDO, LOCAL, MENSAGEM from ENTRADAS\n"
                          "where DIARIO = :DIARIO and SEQUENCIA = :SEQUENCIA");
}

QString insertText()
{
    return QStringLiteral("insert into HISTORICO\n"
                          "  (DATA, LOCAL, MENSAGEM)\n"
                          "values\n"
                          "  (:DATA, :LOCAL, :MENSAGEM)");
}

QString sameTextsText()
{
    return QStringLiteral("select count(*) from HISTORICO\n"
                          "where DATA = :DATA and LOCAL = :LOCAL and MENSAGEM = :MENSAGEM");
}

const FbError* serverError(const std::exception& error)
{
    return dynamic_cast<const FbError*>(&error);
}

// The entry's identity is in the log already: another copy of the program, or a commit whose
// answer was lost, wrote it.
bool isAlreadyLogged(const std::exception& error)
{
    const FbError* fbError = serverError(error);
    return fbError &&
           (fbError->hasCode(isc_unique_key_violation) || fbError->hasCode(isc_no_dup)) &&
           fbError->message().contains(QLatin1String("ENTRADAS_DIARIO"));
}

// The log's server keeps each journal to the desk that first wrote to it (a central log, whose
// desks are known by their accounts): this journal's identity is another desk's there, from a
// copied journal or a cloned machine.
bool isJournalOfAnotherDesk(const std::exception& error)
{
    const FbError* fbError = serverError(error);
    return fbError && fbError->hasCode(isc_except) &&
           fbError->message().contains(QLatin1String("DIARIO_DE_OUTRA_MESA"));
}

// Another copy of the program holds a row under the entry's identity that it has not committed:
// whether it will is not known yet, so the entry waits for the next try.
class InFlight : public Error
{
public:
    using Error::Error;
};

} // namespace

JournalWriter::JournalWriter(const ConnectionSettings& settings, Journal& journal,
                             QString refusedPath)
    : journal_(journal), refusedPath_(std::move(refusedPath)),
      connection_(settings, {.attached = {},
                             .releasing =
                                 [this] {
                                     releaseHandles();
                                 }}),
      EntrySQL(connection_.attachment(), entryText()),
      ExistsSQL(connection_.attachment(), existsText()),
      InsertSQL(connection_.attachment(), insertText()),
      SameTextsSQL(connection_.attachment(), sameTextsText()),
      transaction_(connection_.attachment())
{}

JournalWriter::~JournalWriter()
{
    connection_.drop();
}

QString JournalWriter::refusedPathBeside(const QString& journalPath)
{
    return QFileInfo(journalPath).absolutePath() + QStringLiteral("/refused-entries.csv");
}

void JournalWriter::releaseHandles() noexcept
{
    EntrySQL.release();
    ExistsSQL.release();
    InsertSQL.release();
    SameTextsSQL.release();
    transaction_.release();
    prepared_ = false;
}

bool JournalWriter::write() noexcept
{
    QString refusal;
    for (;;) {
        const std::vector<JournalEntry> batch = journal_.unloggedEntries(batchSize);
        if (batch.empty())
            break;
        QString cause;
        std::size_t handled = 0;
        const Outcome outcome = writeBatch(batch, cause, handled);
        if (outcome == Outcome::Written) {
            refusal.clear();
            if (handled > 0)
                journal_.markLogged(batch[handled - 1].sequence);
            if (handled < batch.size())
                renewIdentity();
            continue;
        }
        if (outcome == Outcome::Unreachable) {
            setState(cause);
            return false;
        }
        // Something in the batch is refused: each on its own, so that the others still get in.
        for (const JournalEntry& entry : batch) {
            Outcome alone = batch.size() == 1 ? outcome : writeBatch({entry}, cause, handled);
            if (alone == Outcome::Refused) {
                // Once more on its own: a lock of another connection, say, may be gone by now.
                alone = writeBatch({entry}, cause, handled);
            }
            if (alone == Outcome::Written && handled == 0) {
                // Its number is taken in the log by another entry: under a new identity.
                renewIdentity();
                alone = writeBatch({entry}, cause, handled);
            }
            if (alone == Outcome::Unreachable) {
                setState(cause);
                return false;
            }
            if (alone == Outcome::Refused) {
                if (!takesRows()) {
                    // Not this entry's doing: the database takes no row now. It waits, with
                    // those after it, and is tried again on a fresh attachment: one keeps the
                    // rights it was made with, so a right granted again is seen only by the
                    // next.
                    setState(cause);
                    connection_.drop();
                    return false;
                }
                QString kept;
                if (!setAside(entry, cause, kept)) {
                    // Marked logged, it would be gone for good: it waits, with those after it,
                    // until the file of refused entries can take it.
                    setState(kept);
                    return false;
                }
                refusal = cause;
            } else {
                refusal.clear();
            }
            journal_.markLogged(entry.sequence);
        }
    }
    setState(refusal);
    return true;
}

void JournalWriter::renewIdentity()
{
    journal_.renewIdentity(std::exchange(anotherDesksJournal_, false)
                               ? Journal::Renewal::AnotherDesks
                               : Journal::Renewal::NumbersTaken);
}

JournalWriter::Outcome JournalWriter::writeBatch(const std::vector<JournalEntry>& entries,
                                                 QString& cause, std::size_t& handled) noexcept
{
    handled = 0;
    try {
        connection_.run([&] {
            try {
                handled = insert(entries);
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
    } catch (const InFlight& error) {
        cause = MessageOf(error);
        return Outcome::Unreachable;
    } catch (const std::exception& error) {
        cause = MessageOf(error);
        // A connection that is gone, or could not be made, is no refusal of the entries.
        return connection_.isAttached() ? Outcome::Refused : Outcome::Unreachable;
    } catch (...) {
        cause.clear();
        return Outcome::Refused;
    }
}

void JournalWriter::prepare()
{
    if (prepared_)
        return;
    if (!withoutIdentities_) {
        try {
            EntrySQL.prepare(transaction_);
            ExistsSQL.prepare(transaction_);
            prepared_ = true;
            return;
        } catch (const FbError& error) {
            if (!error.hasCode(isc_dsql_relation_err))
                throw;
            withoutIdentities_ = true;
            qCWarning(lcEventLog).noquote()
                << QStringLiteral("the log has no table ENTRADAS (run vorlen-setup-database to "
                                  "add it): an entry whose commit went unanswered is checked by "
                                  "its texts and time, which merges identical alarms of one "
                                  "second");
            // The failed statement left the transaction as it was.
        }
    }
    InsertSQL.prepare(transaction_);
    SameTextsSQL.prepare(transaction_);
    prepared_ = true;
}

std::size_t JournalWriter::insert(const std::vector<JournalEntry>& entries)
{
    transaction_.start();
    prepare();
    std::size_t handled = 0;
    for (const JournalEntry& entry : entries) {
        Logged logged = entry.maybeLogged ? isLogged(entry) : Logged::No;
        if (logged == Logged::No)
            logged = insertOrFind(entry);
        // A row under its identity that is another entry (a journal brought back from a copy, or
        // a cloned one, gives out numbers again), or a journal that is another desk's: what came
        // before is committed, and the rest go under a new identity, which is this desk's alone.
        if (logged == Logged::Other)
            break;
        ++handled;
    }
    try {
        transaction_.commit();
    } catch (...) {
        // The commit may have reached the server before the answer was lost.
        journal_.markMaybeLogged(entries.back().sequence);
        throw;
    }
    return handled;
}

JournalWriter::Logged JournalWriter::insertOrFind(const JournalEntry& entry)
{
    try {
        insertEntry(entry, static_cast<qint64>(entry.sequence));
        return Logged::No;
    } catch (const std::exception& error) {
        // The server undid only this statement: the transaction goes on.
        if (isJournalOfAnotherDesk(error)) {
            anotherDesksJournal_ = true;
            qCWarning(lcEventLog).noquote()
                << QStringLiteral("the journal %1 is another desk's in the log; the entries from "
                                  "%2 on go under a new identity of this journal")
                       .arg(journal_.identity())
                       .arg(entry.sequence);
            return Logged::Other;
        }
        // Another copy of the program wrote under this identity meanwhile (one still finishing
        // while this one started).
        if (!isAlreadyLogged(error))
            throw;
        const Logged logged = isLogged(entry);
        if (logged == Logged::No)
            throw InFlight(QStringLiteral("another copy of the program is still writing the entry "
                                          "%1 of this journal; it waits for the outcome")
                               .arg(entry.sequence));
        return logged;
    }
}

void JournalWriter::insertEntry(const JournalEntry& entry, qint64 sequence)
{
    FbStatement& statement = withoutIdentities_ ? InsertSQL : EntrySQL;
    // A text longer than its column is logged cut to the column's length rather than lost
    // altogether: the start of an alarm's message is worth keeping.
    const QByteArray local = entry.local.left(statement.parameterLength(QStringLiteral("LOCAL")));
    const QByteArray mensagem =
        entry.mensagem.left(statement.parameterLength(QStringLiteral("MENSAGEM")));
    statement.clearParameters();
    statement.setTimestamp(QStringLiteral("DATA"), entry.received);
    statement.setBytes(QStringLiteral("LOCAL"), local);
    statement.setBytes(QStringLiteral("MENSAGEM"), mensagem);
    if (!withoutIdentities_) {
        const QByteArray desk = connection_.settings().desk.toLatin1();
        statement.setBytes(QStringLiteral("MESA"),
                           desk.left(statement.parameterLength(QStringLiteral("MESA"))));
        statement.setInteger(QStringLiteral("DIARIO"), static_cast<qint64>(journal_.identity()));
        statement.setInteger(QStringLiteral("SEQUENCIA"), sequence);
        statement.setInteger(QStringLiteral("TIPO"), static_cast<qint64>(entry.kind));
    }
    statement.execute(transaction_);
}

JournalWriter::Logged JournalWriter::isLogged(const JournalEntry& entry)
{
    FbStatement& check = withoutIdentities_ ? SameTextsSQL : ExistsSQL;
    check.clearParameters();
    if (withoutIdentities_) {
        check.setTimestamp(QStringLiteral("DATA"), entry.received);
        check.setBytes(QStringLiteral("LOCAL"),
                       entry.local.left(InsertSQL.parameterLength(QStringLiteral("LOCAL"))));
        check.setBytes(QStringLiteral("MENSAGEM"),
                       entry.mensagem.left(InsertSQL.parameterLength(QStringLiteral("MENSAGEM"))));
    } else {
        check.setInteger(QStringLiteral("DIARIO"), static_cast<qint64>(journal_.identity()));
        check.setInteger(QStringLiteral("SEQUENCIA"), static_cast<qint64>(entry.sequence));
    }
    FbCursor found = check.openCursor(transaction_);
    if (withoutIdentities_)
        return found.fetch() && found.integer(0) > 0 ? Logged::Same : Logged::No;
    if (!found.fetch())
        return Logged::No;
    // The same entry only with the same time and texts, as they were written.
    const bool same =
        // DATA and RECEBIDO keep whole seconds.
        found.timestamp(0).toSecsSinceEpoch() == entry.received.toSecsSinceEpoch() &&
        found.bytes(1) == entry.local.left(EntrySQL.parameterLength(QStringLiteral("LOCAL"))) &&
        found.bytes(2) == entry.mensagem.left(EntrySQL.parameterLength(QStringLiteral("MENSAGEM")));
    return same ? Logged::Same : Logged::Other;
}

bool JournalWriter::takesRows() noexcept
{
    // A row like the program's own entries, under a number that no journal gives out (negative,
    // and another at each probe, so that the probes of two desks never meet), undone at once: if
    // the server takes it, the database takes rows, and what it refused was the entry.
    JournalEntry probe;
    probe.kind = JournalEntry::Kind::Program;
    probe.received = Clock::now();
    probe.local = "SISTEMA";
    const qint64 number = -1 - static_cast<qint64>(QRandomGenerator::global()->bounded(1u << 30));
    try {
        connection_.attach();
        transaction_.start();
        prepare();
        insertEntry(probe, number);
        transaction_.rollback();
        return true;
    } catch (...) {
        if (transaction_.isActive()) {
            try {
                transaction_.rollback();
            } catch (...) {
                // Gone with the connection, or ended by the server.
            }
        }
        return false;
    }
}

bool JournalWriter::setAside(const JournalEntry& entry, const QString& cause, QString& failure)
{
    qCWarning(lcEventLog).noquote()
        << QStringLiteral("the server refused the entry \"%1\" of %2 for itself; it is set aside "
                          "in %3: %4")
               .arg(QString::fromLatin1(entry.mensagem), entry.received.toString(Qt::ISODate),
                    refusedPath_.isEmpty() ? QStringLiteral("(nowhere)") : refusedPath_, cause);
    if (refusedPath_.isEmpty())
        return true;
    QFile file(refusedPath_);
    const bool fresh = !file.exists();
    const auto cannot = [&](const QString& why) {
        failure = QStringLiteral("the server refuses an entry, which cannot be set aside in %1 "
                                 "(%2); it waits: %3")
                      .arg(refusedPath_, why, cause);
        qCWarning(lcEventLog).noquote() << failure;
        return false;
    };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return cannot(file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const auto line = [](std::initializer_list<QString> fields) {
        QStringList texts;
        for (const QString& field : fields)
            texts << delimitedField(field, QLatin1Char(','));
        return (texts.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
    };
    QByteArray lines;
    if (fresh)
        lines += line({QStringLiteral("recebido"), QStringLiteral("local"),
                       QStringLiteral("mensagem"), QStringLiteral("erro")});
    lines += line({isoDateTimeText(entry.received), QString::fromLatin1(entry.local),
                   QString::fromLatin1(entry.mensagem), cause});
    if (file.write(lines) != lines.size() || !file.flush())
        return cannot(file.errorString());
    if (::fsync(file.handle()) != 0)
        return cannot(QString::fromLocal8Bit(std::strerror(errno)));
    return true;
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
