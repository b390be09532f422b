#pragma once

#include "eventlog/EventLogConnection.h"
#include "firebird/FbStatement.h"
#include "firebird/FbTransaction.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <vector>

namespace vorlen {

class Journal;
struct JournalEntry;

// Writes the journal's entries into HISTORICO over a connection of its own: in order, many rows
// per transaction when many wait, each with its own time of receipt as DATA, and marked done in
// the journal only after the commit. A row that the server refuses does not hold back the others.
//
// Not thread-safe: one thread makes it, writes with it and destroys it (EventLogWriter's).
class JournalWriter : public QObject
{
    Q_OBJECT

public:
    // Rows written in one transaction at the most, so that a long backlog still shows progress
    // and a refused row costs little to find.
    static constexpr std::size_t batchSize = 500;

    // Connects with the first write.
    JournalWriter(const ConnectionSettings& settings, Journal& journal);
    ~JournalWriter() override;

    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // Writes every entry waiting in the journal, oldest first. Returns false when entries still
    // wait because the server cannot be reached: the caller tries again later. Never throws.
    bool write() noexcept;

    // Whether the last attempt to write worked; when not, why and since when. The log counts as
    // failing while the latest entry it tried was refused: a table that the server refuses every
    // entry for must show, even though nothing waits.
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
        Unreachable,
        Refused
    };
    Outcome writeBatch(const std::vector<JournalEntry>& entries, QString& cause) noexcept;
    void insert(const std::vector<JournalEntry>& entries);
    void releaseHandles() noexcept;
    void setState(const QString& failure);

    Journal& journal_;
    EventLogConnection connection_;
    FbStatement InsertSQL;
    // Asks whether an entry whose earlier commit went unanswered is in the table already.
    FbStatement ExistsSQL;
    FbTransaction transaction_;
    QString failure_;
    QDateTime failingSince_;
};

} // namespace vorlen
