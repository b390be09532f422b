#include "JournalCompaction.h"

#include "common/Diagnostics.h"
#include "journal/JournalFile.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace vorlen::journal {

namespace {

// Written, synced and copied in pieces of about this size, rather than the whole file at once.
constexpr qsizetype writeChunk = 256 * 1024;

} // namespace

JournalCompaction::JournalCompaction(JournalFile& file)
    : file_(file), freshName_(QFile::encodeName(file.path() + QStringLiteral(".new")))
{}

JournalCompaction::~JournalCompaction()
{
    // Still ours only when the fresh file did not take the old one's place.
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(freshName_.constData());
    }
    if (oldFd_ >= 0)
        ::close(oldFd_);
}

bool JournalCompaction::rewrite(const std::vector<const JournalEntry*>& waiting,
                                const Progress& progress)
{
    return writeFresh(waiting, progress, file_.size()) && finish();
}

bool JournalCompaction::writeFresh(const std::vector<const JournalEntry*>& waiting,
                                   const Progress& progress, qint64 from)
{
    fd_ = ::open(freshName_.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0)
        failure_ = SystemError(errno);
    if (failure_.isEmpty()) {
        oldFd_ = ::open(QFile::encodeName(file_.path()).constData(), O_RDONLY | O_CLOEXEC);
        if (oldFd_ < 0)
            failure_ = SystemError(errno);
    }
    copied_ = from;
    QByteArray bytes = EncodeIdentity(progress.identity, progress.nextSequence);
    for (const JournalEntry* entry : waiting) {
        bytes += Encode(RecordOf(*entry));
        if (bytes.size() >= writeChunk) {
            put(bytes);
            bytes.clear();
            // A piece at a time to the disk: the listener's own sync, which the file system may
            // make wait for whatever else it has to write, then waits for a piece at most.
            if (failure_.isEmpty() && ::fdatasync(fd_) != 0)
                failure_ = SystemError(errno);
        }
    }
    bytes += EncodeMark(RecordKind::LoggedThrough, progress.loggedThrough);
    bytes += EncodeMark(RecordKind::ShownThrough, progress.shownThrough);
    put(bytes);
    // All of it on the disk before the lock is taken: finish() then syncs only what it copies
    // itself.
    if (failure_.isEmpty() && ::fdatasync(fd_) != 0)
        failure_ = SystemError(errno);
    return succeeded();
}

bool JournalCompaction::catchUp(qint64 end)
{
    QByteArray bytes;
    while (failure_.isEmpty() && copied_ < end) {
        bytes.resize(static_cast<qsizetype>(std::min<qint64>(writeChunk, end - copied_)));
        const ssize_t got =
            ::pread(oldFd_, bytes.data(), static_cast<size_t>(bytes.size()), copied_);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            failure_ = got < 0 ? SystemError(errno) : QStringLiteral("the journal ended early");
            break;
        }
        bytes.resize(got);
        put(bytes);
        copied_ += got;
        if (copied_ == end && failure_.isEmpty() && ::fdatasync(fd_) != 0)
            failure_ = SystemError(errno);
    }
    return succeeded();
}

bool JournalCompaction::finish()
{
    if (!catchUp(file_.size()))
        return false;
    if (::fdatasync(fd_) != 0)
        failure_ = SystemError(errno);
    else if (::rename(freshName_.constData(), QFile::encodeName(file_.path()).constData()) != 0)
        failure_ = SystemError(errno);
    if (!succeeded())
        return false;
    syncFolder();
    file_.replace(fd_, size_);
    fd_ = -1;
    return true;
}

bool JournalCompaction::succeeded()
{
    if (failure_.isEmpty())
        return true;
    if (!warned_)
        qCWarning(lcJournal).noquote()
            << QStringLiteral("cannot move the waiting entries to a fresh file (%1); the journal "
                              "grows on")
                   .arg(failure_);
    warned_ = true;
    return false;
}

void JournalCompaction::put(const QByteArray& bytes)
{
    qsizetype written = 0;
    int error = 0;
    if (!failure_.isEmpty())
        return;
    if (!WriteAll(fd_, bytes, written, error))
        failure_ = SystemError(error);
    size_ += bytes.size();
}

void JournalCompaction::syncFolder() const
{
    // The rename itself survives a crash of the machine only once the folder is synced.
    const int folder = ::open(QFile::encodeName(QFileInfo(file_.path()).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

} // namespace vorlen::journal
