#include "Journal.h"

#include "common/Diagnostics.h"
#include "common/Error.h"
#include "journal/JournalRecord.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlen {

namespace {

using journal::Decoded;
using journal::Record;
using journal::RecordKind;

// Read in pieces of this size: the file is never held in memory whole.
constexpr qsizetype readChunk = 256 * 1024;

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

Record recordOf(const JournalEntry& entry)
{
    Record record;
    record.kind = entry.kind == JournalEntry::Kind::Alarm ? RecordKind::Alarm : RecordKind::Program;
    record.sequence = entry.sequence;
    record.received = entry.received;
    record.local = entry.local;
    record.mensagem = entry.mensagem;
    return record;
}

QByteArray identityRecord(quint64 identity, quint64 nextSequence)
{
    Record record;
    record.kind = RecordKind::Identity;
    record.sequence = nextSequence;
    record.journal = identity;
    return journal::Encode(record);
}

QByteArray markRecord(quint8 kind, quint64 sequence)
{
    Record record;
    record.kind = static_cast<RecordKind>(kind);
    record.sequence = sequence;
    return journal::Encode(record);
}

// Writes all of it, or says why not.
bool writeAll(int fd, const QByteArray& bytes, qsizetype& written, int& error)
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

} // namespace

Journal::Journal(QString path, std::size_t maxWaiting)
    : path_(std::move(path)), maxWaiting_(maxWaiting)
{
    // One in memory is a journal of its own too; a file's identity is read from it.
    if (path_.isEmpty())
        identity_ = QRandomGenerator::system()->generate64() | 1;
}

Journal::~Journal()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

QString Journal::defaultPath()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/vorlen/journal");
}

void Journal::open()
{
    std::lock_guard lock(mutex_);
    if (path_.isEmpty() || fd_ >= 0)
        return;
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
        throw Error(QStringLiteral("Cannot open %1.lock: %2").arg(path_, systemError(errno)));
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd);
        throw Error(CouldNotBindMessage());
    }
    const int fd =
        ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int code = errno;
        ::close(lockFd);
        throw Error(QStringLiteral("Cannot open %1: %2").arg(path_, systemError(code)));
    }
    lockFd_ = lockFd;
    fd_ = fd;
    read();
}

void Journal::read()
{
    std::deque<Waiting> entries;
    QByteArray buffer;
    qsizetype position = 0;
    qint64 bufferStart = 0;
    qint64 wholeEnd = 0;
    qint64 damaged = 0;
    qint64 torn = 0;
    bool atEnd = false;
    quint64 identity = 0;

    for (;;) {
        // At least one record of the largest size at hand, or the end of the file.
        if (!atEnd && buffer.size() - position < journal::maxRecordSize) {
            buffer.remove(0, position);
            bufferStart += position;
            position = 0;
            const qsizetype had = buffer.size();
            buffer.resize(had + readChunk);
            ssize_t got;
            do {
                got = ::pread(fd_, buffer.data() + had, readChunk, bufferStart + had);
            } while (got < 0 && errno == EINTR);
            if (got < 0)
                throw Error(QStringLiteral("Cannot read %1: %2").arg(path_, systemError(errno)));
            buffer.resize(had + got);
            atEnd = got == 0;
            continue;
        }
        if (position >= buffer.size())
            break;
        const Decoded decoded = journal::Decode(QByteArrayView(buffer).sliced(position), atEnd);
        if (decoded.status == Decoded::Status::NeedMore) {
            // Only before the end: read on.
            continue;
        }
        if (decoded.status == Decoded::Status::Torn) {
            torn = decoded.size;
            break;
        }
        if (decoded.status == Decoded::Status::Damaged) {
            damaged += decoded.size;
            position += decoded.size;
            continue;
        }
        const Record& record = decoded.record;
        switch (record.kind) {
        case RecordKind::Alarm:
        case RecordKind::Program: {
            JournalEntry entry;
            entry.sequence = record.sequence;
            entry.kind = record.kind == RecordKind::Alarm ? JournalEntry::Kind::Alarm
                                                          : JournalEntry::Kind::Program;
            entry.received = record.received;
            entry.local = record.local;
            entry.mensagem = record.mensagem;
            // Whether its commit took effect before the end is not known.
            entry.maybeLogged = true;
            entries.push_back({std::move(entry), decoded.size});
            nextSequence_ = std::max(nextSequence_, record.sequence + 1);
            break;
        }
        case RecordKind::LoggedThrough:
            loggedThrough_ = std::max(loggedThrough_, record.sequence);
            break;
        case RecordKind::ShownThrough:
            shownThrough_ = std::max(shownThrough_, record.sequence);
            break;
        case RecordKind::Identity:
            identity = record.journal;
            nextSequence_ = std::max(nextSequence_, record.sequence);
            break;
        }
        position += decoded.size;
        wholeEnd = bufferStart + position;
    }
    buffer = QByteArray();

    if (torn > 0) {
        qCWarning(lcJournal).noquote()
            << QStringLiteral("%1 ends in %2 bytes that are no whole record (a write cut short); "
                              "they are left out")
                   .arg(path_)
                   .arg(torn);
        if (::ftruncate(fd_, wholeEnd) != 0)
            qCWarning(lcJournal).noquote()
                << QStringLiteral("cannot cut it short: %1").arg(systemError(errno));
    }
    if (damaged > 0)
        qCWarning(lcJournal).noquote()
            << QStringLiteral("%1 holds %2 damaged bytes; they are skipped, and the records after "
                              "them kept")
                   .arg(path_)
                   .arg(damaged);
    fileSize_ = wholeEnd;

    for (Waiting& waiting : entries) {
        const bool unshown = waiting.entry.kind == JournalEntry::Kind::Alarm &&
                             waiting.entry.sequence > shownThrough_;
        const bool unlogged = waiting.entry.sequence > loggedThrough_;
        if (unshown || unlogged)
            liveBytes_ += waiting.recordBytes;
        if (unshown)
            unshown_.push_back(waiting);
        if (unlogged)
            unlogged_.push_back(std::move(waiting));
    }

    identity_ = identity;
    const bool newIdentity = identity_ == 0;
    if (newIdentity)
        identity_ = QRandomGenerator::system()->generate64() | 1;
    // Damage goes, and a file of an older program gets its identity in front.
    if (damaged > 0 || (newIdentity && fileSize_ > 0))
        compact();
    compactOrEmpty();
}

bool Journal::appendAlarm(const QDateTime& received, QByteArrayView local, QByteArrayView mensagem)
{
    return append(JournalEntry::Kind::Alarm, received, local, mensagem);
}

bool Journal::appendProgramEntry(const QDateTime& received, QByteArrayView local,
                                 QByteArrayView mensagem)
{
    return append(JournalEntry::Kind::Program, received, local, mensagem);
}

bool Journal::append(JournalEntry::Kind kind, const QDateTime& received, QByteArrayView local,
                     QByteArrayView mensagem)
{
    JournalEntry entry;
    entry.kind = kind;
    entry.received = received;
    entry.local = local.first(std::min(local.size(), journal::maxLocalSize)).toByteArray();
    entry.mensagem =
        mensagem.first(std::min(mensagem.size(), journal::maxMensagemSize)).toByteArray();

    std::lock_guard lock(mutex_);
    entry.sequence = nextSequence_++;
    QString failure;
    qint64 recordBytes = 0;
    if (unlogged_.size() >= maxWaiting_ || unshown_.size() >= maxWaiting_) {
        failure = QStringLiteral("mais de %1 alarmes aguardando").arg(maxWaiting_);
    } else if (path_.isEmpty()) {
        // A journal in memory keeps everything it is given.
    } else if (fd_ < 0) {
        failure = QStringLiteral("the journal was let go");
    } else {
        QByteArray bytes;
        if (fileSize_ == 0)
            bytes = identityRecord(identity_, entry.sequence);
        const QByteArray record = journal::Encode(recordOf(entry));
        bytes += record;
        if (writeBytes(bytes, failure))
            recordBytes = record.size();
    }
    entry.stored = failure.isEmpty();
    if (!released_)
        setStoring(failure);
    if (!entry.stored && kind == JournalEntry::Kind::Alarm)
        ++refused_;

    // What could not be written is still shown and logged, from memory, as far as memory goes:
    // as many again as may wait in the file.
    const std::size_t memoryBound = 2 * maxWaiting_;
    liveBytes_ += recordBytes;
    if (kind == JournalEntry::Kind::Alarm && unshown_.size() < memoryBound)
        unshown_.push_back({entry, recordBytes});
    if (unlogged_.size() < memoryBound)
        unlogged_.push_back({std::move(entry), recordBytes});
    return recordBytes > 0 || (path_.isEmpty() && failure.isEmpty());
}

bool Journal::writeBytes(const QByteArray& bytes, QString& failure)
{
    qsizetype written = 0;
    int error = 0;
    if (writeAll(fd_, bytes, written, error)) {
        fileSize_ += bytes.size();
        unsynced_ = true;
        return true;
    }
    failure = systemError(error);
    // Undone at once: a record cut short would otherwise stand between the records before it
    // and those appended after it.
    if (written > 0 && ::ftruncate(fd_, fileSize_) != 0)
        qCWarning(lcJournal).noquote()
            << QStringLiteral("cannot take back a record cut short: %1").arg(systemError(errno));
    return false;
}

bool Journal::sync() noexcept
{
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || !unsynced_)
        return true;
    if (::fdatasync(fd_) != 0) {
        setStoring(QStringLiteral("cannot sync: %1").arg(systemError(errno)));
        return false;
    }
    unsynced_ = false;
    return true;
}

void Journal::setStoring(const QString& failure)
{
    if (failure == storingFailure_)
        return;
    storingFailure_ = failure;
    if (storingObserver_)
        storingObserver_(failure.isEmpty(), failure);
}

bool Journal::isStoring() const
{
    std::lock_guard lock(mutex_);
    return storingFailure_.isEmpty();
}

QString Journal::storingFailure() const
{
    std::lock_guard lock(mutex_);
    return storingFailure_;
}

void Journal::setStoringObserver(std::function<void(bool, const QString&)> observer)
{
    std::lock_guard lock(mutex_);
    storingObserver_ = std::move(observer);
}

void Journal::writeMark(quint8 kind, quint64 sequence)
{
    // An empty file holds nothing a mark could concern.
    if (fd_ < 0 || fileSize_ == 0)
        return;
    QString failure;
    // A mark that cannot be written costs only work: the entries it concerns are taken for
    // maybe logged, or shown again, after a restart.
    writeBytes(markRecord(kind, sequence), failure);
}

std::vector<JournalEntry> Journal::unshownAlarms() const
{
    std::lock_guard lock(mutex_);
    std::vector<JournalEntry> alarms;
    alarms.reserve(unshown_.size());
    for (const Waiting& waiting : unshown_)
        alarms.push_back(waiting.entry);
    return alarms;
}

void Journal::markShown(quint64 throughSequence)
{
    std::lock_guard lock(mutex_);
    dropThrough(unshown_, static_cast<quint8>(RecordKind::ShownThrough), throughSequence,
                shownThrough_);
}

void Journal::dropThrough(std::deque<Waiting>& waiting, quint8 mark, quint64 throughSequence,
                          quint64& throughMark)
{
    bool any = false;
    while (!waiting.empty() && waiting.front().entry.sequence <= throughSequence) {
        const Waiting& done = waiting.front();
        // Gone for good once the other side is done with it too (a program entry is never
        // shown).
        const bool other = &waiting == &unlogged_ ? done.entry.kind == JournalEntry::Kind::Alarm &&
                                                        done.entry.sequence > shownThrough_
                                                  : done.entry.sequence > loggedThrough_;
        if (!other)
            liveBytes_ -= done.recordBytes;
        waiting.pop_front();
        any = true;
    }
    throughMark = std::max(throughMark, throughSequence);
    if (!any)
        return;
    writeMark(mark, throughSequence);
    compactOrEmpty();
}

std::vector<JournalEntry> Journal::unloggedEntries(std::size_t count) const
{
    std::lock_guard lock(mutex_);
    std::vector<JournalEntry> entries;
    const std::size_t taken = std::min(count, unlogged_.size());
    entries.reserve(taken);
    for (std::size_t i = 0; i < taken; ++i)
        entries.push_back(unlogged_[i].entry);
    return entries;
}

std::size_t Journal::unloggedCount() const
{
    std::lock_guard lock(mutex_);
    return unlogged_.size();
}

void Journal::markLogged(quint64 throughSequence)
{
    std::lock_guard lock(mutex_);
    dropThrough(unlogged_, static_cast<quint8>(RecordKind::LoggedThrough), throughSequence,
                loggedThrough_);
}

void Journal::markMaybeLogged(quint64 throughSequence)
{
    std::lock_guard lock(mutex_);
    for (Waiting& waiting : unlogged_) {
        if (waiting.entry.sequence > throughSequence)
            break;
        waiting.entry.maybeLogged = true;
    }
}

qint64 Journal::fileSize() const
{
    std::lock_guard lock(mutex_);
    return fileSize_;
}

void Journal::compactOrEmpty()
{
    if (fd_ < 0)
        return;
    if (liveBytes_ == 0) {
        // Nothing in the file waits any more: its records are of no further use.
        if (fileSize_ > 0) {
            if (::ftruncate(fd_, 0) == 0)
                fileSize_ = 0;
            else
                qCWarning(lcJournal).noquote()
                    << QStringLiteral("cannot empty it: %1").arg(systemError(errno));
        }
        return;
    }
    if (fileSize_ - liveBytes_ > compactionBytes)
        compact();
}

bool Journal::compact()
{
    // The waiting entries, in order and each once, behind the journal's identity and the marks
    // that say how far logging and showing have got.
    std::vector<const Waiting*> waiting;
    waiting.reserve(unlogged_.size() + unshown_.size());
    auto logged = unlogged_.begin();
    auto shown = unshown_.begin();
    while (logged != unlogged_.end() || shown != unshown_.end()) {
        const Waiting* next;
        if (shown == unshown_.end() ||
            (logged != unlogged_.end() && logged->entry.sequence <= shown->entry.sequence)) {
            next = &*logged;
            if (shown != unshown_.end() && shown->entry.sequence == logged->entry.sequence)
                ++shown;
            ++logged;
        } else {
            next = &*shown++;
        }
        if (next->recordBytes > 0)
            waiting.push_back(next);
    }

    const QString fresh = path_ + QStringLiteral(".new");
    const QByteArray freshName = QFile::encodeName(fresh);
    const int fd = ::open(freshName.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    QString failure;
    qint64 size = 0;
    const auto put = [&](const QByteArray& bytes) {
        qsizetype written = 0;
        int error = 0;
        if (!failure.isEmpty())
            return;
        if (!writeAll(fd, bytes, written, error))
            failure = systemError(error);
        size += bytes.size();
    };
    if (fd < 0) {
        failure = systemError(errno);
    } else {
        QByteArray bytes = identityRecord(identity_, nextSequence_);
        for (const Waiting* entry : waiting) {
            bytes += journal::Encode(recordOf(entry->entry));
            if (bytes.size() >= readChunk) {
                put(bytes);
                bytes.clear();
            }
        }
        bytes += markRecord(static_cast<quint8>(RecordKind::LoggedThrough), loggedThrough_);
        bytes += markRecord(static_cast<quint8>(RecordKind::ShownThrough), shownThrough_);
        put(bytes);
        if (failure.isEmpty() && ::fdatasync(fd) != 0)
            failure = systemError(errno);
        if (failure.isEmpty() &&
            ::rename(freshName.constData(), QFile::encodeName(path_).constData()) != 0)
            failure = systemError(errno);
    }
    if (!failure.isEmpty()) {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(freshName.constData());
        }
        qCWarning(lcJournal).noquote()
            << QStringLiteral("cannot move the waiting entries to a fresh file (%1); the journal "
                              "grows on")
                   .arg(failure);
        return false;
    }
    // The rename itself survives a crash of the machine only once the folder is synced.
    const int folder = ::open(QFile::encodeName(QFileInfo(path_).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_APPEND);
    ::close(fd_);
    fd_ = fd;
    fileSize_ = size;
    unsynced_ = false;
    return true;
}

void Journal::release() noexcept
{
    std::lock_guard lock(mutex_);
    released_ = true;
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

} // namespace vorlen
