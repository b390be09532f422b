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
// of how far logging and showing have got. The fresh file is written and synced beside the old
// one and renamed over it, so that a crash at any point leaves one or the other whole.
class JournalCompaction
{
public:
    explicit JournalCompaction(JournalFile& file);
    ~JournalCompaction();

    JournalCompaction(const JournalCompaction&) = delete;
    JournalCompaction& operator=(const JournalCompaction&) = delete;

    // False, with a warning, when the fresh file could not be made: the old one stays and
    // grows on.
    bool rewrite(const std::vector<const JournalEntry*>& waiting, const Progress& progress);

private:
    void writeFresh(const std::vector<const JournalEntry*>& waiting, const Progress& progress);
    void put(const QByteArray& bytes);
    void syncFolder() const;

    JournalFile& file_;
    QByteArray freshName_;
    int fd_ = -1;
    qint64 size_ = 0;
    QString failure_;
};

} // namespace vorlen::journal
