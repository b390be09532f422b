#pragma once

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <vector>

namespace vorlen::journal {

// The identities that the journal at one path has had, newest last, kept in a small file beside
// it (`journal-identities`, one number a line), at most `kept` of them. A journal draws a new
// identity whenever it is opened empty (it is emptied whenever nothing waits in it), when its file
// was lost, and when the event log holds other entries under its numbers: the entries logged under
// any of them are still this desk's own.
//
// Not thread-safe: the journal makes its calls under its own lock.
class JournalIdentities
{
public:
    static constexpr std::size_t kept = 64;

    // Kept in memory only, when `path` is empty.
    explicit JournalIdentities(QString path) : path_(std::move(path)) {}

    // `journal-identities` in the journal's folder; empty for a journal in memory.
    static QString besideJournal(const QString& journalPath);

    // Adds the identity as the newest, to what the file holds (another copy of the program may
    // have added one meanwhile), and writes the file. A file that cannot be written costs only
    // that: the list stays in memory, and the warning says so.
    void add(quint64 identity);
    // Takes the identity out of the list and the file: it was never this desk's.
    void forget(quint64 identity);
    const std::vector<quint64>& all() const noexcept { return identities_; }

private:
    std::vector<quint64> withFile() const;
    std::vector<quint64> readFile() const;
    void writeFile() const;

    QString path_;
    std::vector<quint64> identities_;
};

} // namespace vorlen::journal
