#include "JournalFile.h"

#include "common/Diagnostics.h"
#include "common/Error.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlen::journal {

QString SystemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool WriteAll(int fd, const QByteArray& bytes, qsizetype& written, int& error)
{
    written = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            return false;
        }
        written += n;
    }
    return true;
}

JournalFile::JournalFile(QString path) : path_(std::move(path)) {}

JournalFile::~JournalFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

void JournalFile::open()
{
    const QFileInfo file(path_);
    if (!QDir().mkpath(file.absolutePath()))
        throw Error(QStringLiteral("Cannot create the folder of %1").arg(path_));
    ::chmod(QFile::encodeName(file.absolutePath()).constData(), 0700);
    // One copy of the program per journal: a second one would log and show the first one's
    // alarms again. The lock is a file of its own, since the journal itself is replaced now and
    // then.
    const int lockFd = ::open(QFile::encodeName(path_ + QStringLiteral(".lock")).constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0)
        throw Error(QStringLiteral("Cannot open %1.lock: %2").arg(path_, SystemError(errno)));
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd);
        throw Error(CouldNotBindMessage());
    }
    const int fd =
        ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int code = errno;
        ::close(lockFd);
        throw Error(QStringLiteral("Cannot open %1: %2").arg(path_, SystemError(code)));
    }
    lockFd_ = lockFd;
    fd_ = fd;
}

void JournalFile::release() noexcept
{
    if (fd_ >= 0) {
        if (unsynced_)
            ::fdatasync(fd_);
        ::close(fd_);
        fd_ = -1;
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
}

qsizetype JournalFile::readAt(qint64 offset, char* into, qsizetype count) const
{
    ssize_t got;
    do {
        got = ::pread(fd_, into, static_cast<size_t>(count), offset);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        throw Error(QStringLiteral("Cannot read %1: %2").arg(path_, SystemError(errno)));
    return got;
}

bool JournalFile::append(const QByteArray& bytes, QString& failure)
{
    qsizetype written = 0;
    int error = 0;
    if (WriteAll(fd_, bytes, written, error)) {
        size_ += bytes.size();
        unsynced_ = true;
        return true;
    }
    failure = SystemError(error);
    // Undone at once: a record cut short would otherwise stand between the records before it
    // and those appended after it.
    if (written > 0 && ::ftruncate(fd_, size_) != 0)
        qCWarning(lcJournal).noquote()
            << QStringLiteral("cannot take back a record cut short: %1").arg(SystemError(errno));
    return false;
}

bool JournalFile::truncate(qint64 size, QString& failure)
{
    if (::ftruncate(fd_, size) != 0) {
        failure = SystemError(errno);
        return false;
    }
    size_ = size;
    return true;
}

bool JournalFile::sync(QString& failure)
{
    if (fd_ < 0 || !unsynced_)
        return true;
    if (::fdatasync(fd_) != 0) {
        failure = SystemError(errno);
        return false;
    }
    unsynced_ = false;
    return true;
}

void JournalFile::replace(int fd, qint64 size) noexcept
{
    // The fresh file was written from its start; from now on it only grows at its end.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_APPEND);
    ::close(fd_);
    fd_ = fd;
    size_ = size;
    unsynced_ = false;
}

} // namespace vorlen::journal
