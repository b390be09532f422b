#pragma once

#include "eventlog/EventLogConnection.h"
#include "firebird/FbStatement.h"
#include "firebird/FbTransaction.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <vector>

namespace vorlen {

class FbError;
class Journal;
struct JournalEntry;

// Writes the journal's entries into the event log over a connection of its own: in order, many
// rows per transaction when many wait, each with its own time of receipt as DATA, and marked done
// in the journal only after the commit. Each row of HISTORICO goes with its entry's identity in
// ENTRADAS (the desk, the journal and the entry's number there), in the same transaction: whether
// an entry whose commit went unanswered is in the log is asked of that identity.
//
// On a central log the server keeps each journal to the desk that first wrote to it: a journal
// whose identity is another desk's there (copied from another machine) goes on under a new
// identity of its own, as it does when its numbers are taken; nothing of it is refused or lost.
//
// What the server refuses is told apart. A refusal that concerns the database as a whole (a
// privilege taken away, the database shut down or read-only, its disk full, a lock) keeps the
// entries waiting, to be tried again like a server out of reach. An entry that the server
// refuses for itself alone (it takes other rows meanwhile) is set aside after its attempts, into
// a file of refused entries beside the journal with the server's words, so that it does not hold
// back the others; it is never simply dropped.
//
// Not thread-safe: one thread makes it, writes with it and destroys it (EventLogWriter's).
class JournalWriter : public QObject
{
    Q_OBJECT

public:
    // Rows written in one transaction at the most, so that a long backlog still shows progress
    // and a refused row costs little to find.
    static constexpr std::size_t batchSize = 500;

    // Connects with the first write. The refused entries go to `refusedPath` (none: they are
    // only told on standard error).
    JournalWriter(const ConnectionSettings& settings, Journal& journal, QString refusedPath = {});
    ~JournalWriter() override;

    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // The file of refused entries beside a journal.
    static QString refusedPathBeside(const QString& journalPath);

    // Writes every entry waiting in the journal, oldest first. Returns false when entries still
    // wait, for a server out of reach or refusing every row: the caller tries again later.
    // Never throws.
    bool write() noexcept;

    // Whether the last attempt to write worked; when not, why (the server's words) and since
    // when. The log counts as failing while the latest entry it tried was refused: a table that
    // the server refuses every entry for must show, even though nothing waits.
    bool isLogWritable() const noexcept { return failure_.isEmpty(); }
    const QString& logFailure() const noexcept { return failure_; }
    const QDateTime& logFailingSince() const noexcept { return failingSince_; }

    const EventLogConnection& connection() const noexcept { return connection_; }
    // A write that is still under way: never true between two calls.
    bool isAppendUnderWay() const noexcept { return transaction_.isActive(); }

signals:
    // The log became writable again, or stopped being so (`cause` says why).
    void logStateChanged(bool writable, const QString& cause);

private:
    enum class Outcome
    {
        Written,
        // The server cannot be reached, or refuses every row: the entries wait.
        Unreachable,
        Refused
    };
    // Written: `handled` entries from the first are in the log; fewer than all when the next
    // one's identity is another entry's in the log.
    Outcome writeBatch(const std::vector<JournalEntry>& entries, QString& cause,
                       std::size_t& handled) noexcept;
    std::size_t insert(const std::vector<JournalEntry>& entries);
    void renewIdentity();
    void insertEntry(const JournalEntry& entry, qint64 sequence);
    enum class Logged
    {
        No,
        // Its identity's row holds its time and texts.
        Same,
        // Its identity's row is another entry's, or its journal another desk's (renewal_ says
        // which).
        Other
    };
    Logged isLogged(const JournalEntry& entry);
    // Inserts the entry (No: it is in, not committed yet), or finds that its identity cannot be
    // used: another entry's in the log, or a journal of another desk's (Other).
    Logged insertOrFind(const JournalEntry& entry);
    // Whether the server takes a row now: a harmless one, rolled back.
    bool takesRows() noexcept;
    void prepare();
    // Keeps a refused entry in the file of refused entries; false, with why, when it cannot.
    bool setAside(const JournalEntry& entry, const QString& cause, QString& failure);
    void releaseHandles() noexcept;
    void setState(const QString& failure);

    Journal& journal_;
    QString refusedPath_;
    EventLogConnection connection_;
    // The row of HISTORICO and its identity in ENTRADAS, together.
    FbStatement EntrySQL;
    // Whether an entry whose commit went unanswered has its identity in ENTRADAS already.
    FbStatement ExistsSQL;
    // A log made before entries had identities: the row alone, and the check by its texts.
    FbStatement InsertSQL;
    FbStatement SameTextsSQL;
    FbTransaction transaction_;
    // The log has no table ENTRADAS (an older set-up): entries are written without identity.
    bool withoutIdentities_ = false;
    // Whether the journal must go on under a new identity because the log keeps its identity to
    // another desk (else its numbers are taken by other entries), once an entry was found
    // Logged::Other.
    bool anotherDesksJournal_ = false;
    bool prepared_ = false;
    QString failure_;
    QDateTime failingSince_;
};

} // namespace vorlen
