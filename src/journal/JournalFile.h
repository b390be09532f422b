#pragma once

#include <QByteArray>
#include <QString>

namespace vorlen::journal {

// The journal's file while it is open, and the lock that keeps it to one copy of the program.
// Records go in at its end and reach the disk on sync(); a write cut short is taken back at
// once, so that it never stands between the records before it and those appended after it.
// Not thread-safe: the journal makes its calls one at a time.
class JournalFile
{
public:
    // Stays closed until open(); one without a path is never opened.
    explicit JournalFile(QString path);
    ~JournalFile();

    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    // Creates its folder (mode 0700) and the file (0600), takes the lock and opens the file for
    // appending. Throws vorlen::Error when it cannot, or when another copy of the program holds
    // the lock.
    void open();
    // Syncs what was appended, then closes the file and lets go of the lock.
    void release() noexcept;
    bool isOpen() const noexcept { return fd_ >= 0; }
    const QString& path() const noexcept { return path_; }

    // Where the last whole record ends.
    qint64 size() const noexcept { return size_; }
    // Where the last whole record ends as the file was read when it was opened.
    void setSize(qint64 size) noexcept { size_ = size; }

    // Up to `count` bytes from `offset` on; fewer only at the end of the file. Throws
    // vorlen::Error when the file cannot be read.
    qsizetype readAt(qint64 offset, char* into, qsizetype count) const;
    // Writes the bytes at the end; false, with the system's reason, when not all of them went in,
    // and then none of them stays.
    bool append(const QByteArray& bytes, QString& failure);
    // Cuts the file back to `size` bytes; false, with the system's reason, when it cannot.
    bool truncate(qint64 size, QString& failure);
    // Pushes what was appended since the last sync to the disk; false, with the system's reason,
    // when the system could not.
    bool sync(QString& failure);
    // Puts `fd` in the place of the file: a fresh file, already renamed over it and synced, that
    // holds `size` bytes of whole records.
    void replace(int fd, qint64 size) noexcept;

private:
    QString path_;
    int fd_ = -1;
    int lockFd_ = -1;
    qint64 size_ = 0;
    bool unsynced_ = false;
};

// The system's words for an errno.
QString SystemError(int code);
// Writes all of `bytes` to `fd`, or says why not; `written` is how much went in either way.
bool WriteAll(int fd, const QByteArray& bytes, qsizetype& written, int& error);

} // namespace vorlen::journal
