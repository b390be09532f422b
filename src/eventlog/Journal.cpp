#include "Journal.h"

#include "common/Diagnostics.h"
#include "common/Error.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlen {

namespace {

// A record: magic, body length, CRC-32 of the body, then the body (little-endian):
//   alarm / program entry: kind, sequence (8), received ms since the epoch (8), local length (2),
//                          local, mensagem
//   logged / shown through: kind, sequence (8)
constexpr quint32 magic = 0x31524a56; // "VJR1"
constexpr qsizetype headerSize = 12;
constexpr quint32 maxBodySize = 1 + 8 + 8 + 2 + 0xffff + 0x10000;

std::array<quint32, 256> crcTable()
{
    std::array<quint32, 256> table{};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

quint32 crc32(QByteArrayView bytes)
{
    static const std::array<quint32, 256> table = crcTable();
    quint32 c = 0xffffffffu;
    for (const char byte : bytes)
        c = table[(c ^ static_cast<quint8>(byte)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

template <typename T> void put(QByteArray& out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

template <typename T> T get(const char* in)
{
    return qFromLittleEndian<T>(in);
}

QByteArray record(const QByteArray& body)
{
    QByteArray out;
    out.reserve(headerSize + body.size());
    put<quint32>(out, magic);
    put<quint32>(out, static_cast<quint32>(body.size()));
    put<quint32>(out, crc32(body));
    out.append(body);
    return out;
}

void warn(const QString& text)
{
    qCWarning(lcJournal).noquote() << text;
}

} // namespace

Journal::Journal(QString path, std::size_t maxWaiting)
    : path_(std::move(path)), maxWaiting_(maxWaiting)
{}

Journal::~Journal()
{
    if (fd_ >= 0)
        ::close(fd_);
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
    const int fd =
        ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Error(QStringLiteral("Cannot open %1: %2")
                        .arg(path_, QString::fromLocal8Bit(std::strerror(errno))));
    // One copy of the program per journal: a second one would log and show the first one's
    // alarms again.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        throw Error(CouldNotBindMessage());
    }
    fd_ = fd;
    read();
}

void Journal::read()
{
    QByteArray all;
    {
        QFile file;
        if (!file.open(fd_, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            throw Error(QStringLiteral("Cannot read %1").arg(path_));
        file.seek(0);
        all = file.readAll();
    }

    std::vector<JournalEntry> entries;
    quint64 loggedThrough = 0;
    quint64 shownThrough = 0;
    qsizetype offset = 0;
    while (offset < all.size()) {
        const char* at = all.constData() + offset;
        const qsizetype left = all.size() - offset;
        if (left < headerSize || get<quint32>(at) != magic)
            break;
        const quint32 length = get<quint32>(at + 4);
        if (length < 9 || length > maxBodySize || left - headerSize < length)
            break;
        const QByteArrayView body(at + headerSize, length);
        if (crc32(body) != get<quint32>(at + 8))
            break;
        const auto kind = static_cast<Record>(body[0]);
        const quint64 sequence = get<quint64>(body.data() + 1);
        if (kind == Record::Alarm || kind == Record::Program) {
            if (length < 19)
                break;
            const quint16 localLength = get<quint16>(body.data() + 17);
            if (19 + localLength > static_cast<qsizetype>(length))
                break;
            JournalEntry entry;
            entry.sequence = sequence;
            entry.kind =
                kind == Record::Alarm ? JournalEntry::Kind::Alarm : JournalEntry::Kind::Program;
            entry.received = QDateTime::fromMSecsSinceEpoch(get<qint64>(body.data() + 9));
            entry.local = body.sliced(19, localLength).toByteArray();
            entry.mensagem = body.sliced(19 + localLength).toByteArray();
            // Whether its commit took effect before the end is not known.
            entry.maybeLogged = true;
            entries.push_back(std::move(entry));
        } else if (kind == Record::LoggedThrough) {
            loggedThrough = std::max(loggedThrough, sequence);
        } else if (kind == Record::ShownThrough) {
            shownThrough = std::max(shownThrough, sequence);
        } else {
            break;
        }
        nextSequence_ = std::max(nextSequence_, sequence + 1);
        offset += headerSize + length;
    }

    if (offset < all.size()) {
        warn(QStringLiteral("%1 ends in %2 bytes that are no whole record (a write "
                            "cut short); they are left out")
                 .arg(path_)
                 .arg(all.size() - offset));
        if (::ftruncate(fd_, offset) != 0)
            warn(QStringLiteral("cannot cut it short: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }

    for (JournalEntry& entry : entries) {
        if (entry.kind == JournalEntry::Kind::Alarm && entry.sequence > shownThrough)
            unshown_.push_back(entry);
        if (entry.sequence > loggedThrough)
            unlogged_.push_back(std::move(entry));
    }
    emptyWhenDone();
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
    local = local.first(std::min<qsizetype>(local.size(), 0xffff));
    mensagem = mensagem.first(std::min<qsizetype>(mensagem.size(), 0x10000));

    std::lock_guard lock(mutex_);
    if (unlogged_.size() >= maxWaiting_ || unshown_.size() >= maxWaiting_) {
        ++refused_;
        if (!refusing_) {
            refusing_ = true;
            warn(QStringLiteral("%1 entries wait to be shown or logged: further alarms get no "
                                "ACK until they have gone")
                     .arg(maxWaiting_));
        }
        return false;
    }
    if (refusing_) {
        refusing_ = false;
        warn(QStringLiteral("alarms are taken again (%1 refused so far)").arg(refused_.load()));
    }

    JournalEntry entry;
    entry.sequence = nextSequence_;
    entry.kind = kind;
    entry.received = received;
    entry.local = local.toByteArray();
    entry.mensagem = mensagem.toByteArray();

    if (fd_ >= 0) {
        QByteArray body;
        body.reserve(19 + local.size() + mensagem.size());
        put<quint8>(body, static_cast<quint8>(kind));
        put<quint64>(body, entry.sequence);
        put<qint64>(body, received.toMSecsSinceEpoch());
        put<quint16>(body, static_cast<quint16>(local.size()));
        body.append(local.data(), local.size());
        body.append(mensagem.data(), mensagem.size());
        if (!writeRecord(record(body)))
            return false;
    }
    ++nextSequence_;
    if (kind == JournalEntry::Kind::Alarm)
        unshown_.push_back(entry);
    unlogged_.push_back(std::move(entry));
    return true;
}

bool Journal::writeRecord(const QByteArray& bytes)
{
    // One write, so that a record is all there or, after a crash, a torn tail that the next
    // start cuts off.
    ssize_t written;
    do {
        written = ::write(fd_, bytes.constData(), static_cast<size_t>(bytes.size()));
    } while (written < 0 && errno == EINTR);
    if (written == bytes.size())
        return true;
    warn(QStringLiteral("cannot write %1: %2")
             .arg(path_, written < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                     : QStringLiteral("short write")));
    return false;
}

void Journal::writeMark(Record kind, quint64 sequence)
{
    if (fd_ < 0)
        return;
    QByteArray body;
    put<quint8>(body, static_cast<quint8>(kind));
    put<quint64>(body, sequence);
    writeRecord(record(body));
}

std::vector<JournalEntry> Journal::unshownAlarms() const
{
    std::lock_guard lock(mutex_);
    return {unshown_.begin(), unshown_.end()};
}

void Journal::markShown(quint64 throughSequence)
{
    std::lock_guard lock(mutex_);
    dropThrough(unshown_, Record::ShownThrough, throughSequence);
}

void Journal::dropThrough(std::deque<JournalEntry>& waiting, Record mark, quint64 throughSequence)
{
    bool any = false;
    while (!waiting.empty() && waiting.front().sequence <= throughSequence) {
        waiting.pop_front();
        any = true;
    }
    if (!any)
        return;
    writeMark(mark, throughSequence);
    emptyWhenDone();
}

std::vector<JournalEntry> Journal::unloggedEntries(std::size_t count) const
{
    std::lock_guard lock(mutex_);
    const auto end =
        unlogged_.begin() + static_cast<std::ptrdiff_t>(std::min(count, unlogged_.size()));
    return {unlogged_.begin(), end};
}

std::size_t Journal::unloggedCount() const
{
    std::lock_guard lock(mutex_);
    return unlogged_.size();
}

void Journal::markLogged(quint64 throughSequence)
{
    std::lock_guard lock(mutex_);
    dropThrough(unlogged_, Record::LoggedThrough, throughSequence);
}

void Journal::markMaybeLogged(quint64 throughSequence)
{
    std::lock_guard lock(mutex_);
    for (JournalEntry& entry : unlogged_) {
        if (entry.sequence > throughSequence)
            break;
        entry.maybeLogged = true;
    }
}

void Journal::emptyWhenDone()
{
    // Everything is logged and shown: the records are of no further use.
    if (fd_ >= 0 && unlogged_.empty() && unshown_.empty())
        if (::ftruncate(fd_, 0) != 0)
            warn(QStringLiteral("cannot empty it: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno))));
}

void Journal::sync() noexcept
{
    if (fd_ >= 0)
        ::fdatasync(fd_);
}

} // namespace vorlen
