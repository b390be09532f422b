#pragma once

#include "journal/JournalEntry.h"
#include "journal/JournalProgress.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace vorlen::journal {

class JournalFile;

// Moves the journal's waiting entries to a fresh file that replaces the old one, leaving behind
// what is done with and any damage: behind the identity, the entries in order, then the marks
// of how far logging and showing have got, then whatever the old file took in after the entries
// were taken, as it stands there. The fresh file is written and synced beside the old one and
// renamed over it, so that a crash at any point leaves one or the other whole.
//
// The bulk is written while the journal goes on appending to the old file (writeFresh and
// catchUp need no lock); only finish() has to run where no append can come between, and it
// copies no more than what came since the last catchUp.
class JournalCompaction
{
public:
    explicit JournalCompaction(JournalFile& file);
    ~JournalCompaction();

    JournalCompaction(const JournalCompaction&) = delete;
    JournalCompaction& operator=(const JournalCompaction&) = delete;

    // The whole move at once, for a caller that keeps every append away meanwhile.
    bool rewrite(const std::vector<const JournalEntry*>& waiting, const Progress& progress);

    // Writes the identity, the entries and the marks to the fresh file and syncs them. `from` is
    // where the old file ended when the entries and the progress were taken: what it holds beyond
    // that is copied behind them. Touches nothing of the journal's file but its path.
    bool writeFresh(const std::vector<const JournalEntry*>& waiting, const Progress& progress,
                    qint64 from);
    // Copies what the old file holds beyond what was copied so far, up to `end` (where its last
    // whole record ended, as the journal said a moment ago).
    bool catchUp(qint64 end);
    // How far the old file has been copied.
    qint64 copiedThrough() const noexcept { return copied_; }
    // With no append in between: copies the rest of the old file, syncs the fresh one, renames it
    // over the old one and puts it in the file's place. False, with a warning, when it could not;
    // the old file then stays and grows on.
    bool finish();

    // Bytes written to the fresh file so far.
    qint64 size() const noexcept { return size_; }

private:
    void put(const QByteArray& bytes);
    // Whether nothing failed so far; the first failure is told once.
    bool succeeded();
    void syncFolder() const;

    JournalFile& file_;
    QByteArray freshName_;
    int fd_ = -1;
    // The old file, read through a descriptor of our own: the journal's may be closed meanwhile.
    int oldFd_ = -1;
    qint64 copied_ = 0;
    qint64 size_ = 0;
    QString failure_;
    bool warned_ = false;
};

} // namespace vorlen::journal
