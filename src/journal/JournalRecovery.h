#pragma once

#include "journal/JournalEntry.h"
#include "journal/JournalProgress.h"

#include <QByteArray>
#include <vector>

namespace vorlen::journal {

class JournalFile;

// Reads the journal's file at the start, as a stream (it is never held in memory whole): the
// entries in it, in order, and how far the marks say logging and showing have got. A record
// cut short at the end (a crash or a full disk in the middle of a write) is cut off the file;
// damage in the middle is skipped, and the records after it are kept.
class JournalRecovery
{
public:
    explicit JournalRecovery(JournalFile& file);

    // Reads the file from its start and leaves it ending after its last whole record. Throws
    // vorlen::Error when it cannot be read.
    void read();

    // Every entry in the file, each taken for maybe logged: whether its commit took effect
    // before the end is not known.
    std::vector<WaitingEntry>& entries() noexcept { return entries_; }
    // The identity is 0 when the file names none (it is empty, or an older program's).
    const Progress& progress() const noexcept { return progress_; }
    // Bytes skipped as damage: the file is better rewritten without them.
    qint64 damagedBytes() const noexcept { return damaged_; }

private:
    // Whether fewer bytes than the largest record are at hand and more may be read.
    bool wantsMore() const noexcept;
    void readMore();
    // Takes in the record at hand; false once the rest of the file is a write cut short.
    bool takeNext();
    void take(const Record& record, qsizetype size);
    void cutOffTornTail(qint64 torn);

    JournalFile& file_;
    QByteArray buffer_;
    // Where in the buffer reading has got, and where in the file the buffer starts.
    qsizetype position_ = 0;
    qint64 bufferStart_ = 0;
    bool atEnd_ = false;
    // Where the last whole record ends.
    qint64 wholeEnd_ = 0;
    qint64 damaged_ = 0;
    std::vector<WaitingEntry> entries_;
    Progress progress_;
};

} // namespace vorlen::journal
