#include "Dc09Listener.h"

#include "common/Diagnostics.h"
#include "common/Error.h"
#include "dc09/Frame.h"

#include <QByteArray>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlen {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A connection's buffer holds two frames of the longest kind: one being taken while the next
// comes in.
constexpr qsizetype connectionCapacity = 2 * dc09::maxFrameSize;
constexpr std::size_t datagramsAtOnce = 64;
constexpr int eventsAtOnce = 64;
// Asked of the system for the UDP socket's receive queue, as for the buttons' port.
constexpr int receiveQueueBytes = 8 << 20;

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Frames are cut at their CR; what lies between two CRs and holds nothing but line feeds and
// blanks is no frame at all.
bool isBlank(QByteArrayView bytes)
{
    for (const char c : bytes)
        if (c != dc09::lineFeed && c != ' ' && c != '\0' && c != '\t')
            return false;
    return true;
}

[[noreturn]] void failToBind(quint16 port, const QString& address, int code)
{
    qCWarning(lcDc09).noquote() << QStringLiteral("binding UDP and TCP %1:%2 failed: %3")
                                       .arg(address.isEmpty() ? QStringLiteral("0.0.0.0") : address)
                                       .arg(port)
                                       .arg(errnoText(code));
    throw Error(CouldNotBindMessage(),
                QStringLiteral("The DC-09 port %1 (the setting dc09_port) is taken: %2.")
                    .arg(port)
                    .arg(errnoText(code)));
}

int boundSocket(int type, const sockaddr_in& local)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (type == SOCK_STREAM) {
        // A TCP port still held by the connections of a run that just ended is free again;
        // a second listener on it is still refused.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 128) != 0)) {
        const int code = errno;
        ::close(fd);
        errno = code;
        return -1;
    }
    return fd;
}

} // namespace

class Dc09Listener::Connection
{
public:
    Connection(int socket, const sockaddr_in& from) : fd(socket), peer(from) {}
    ~Connection() { ::close(fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd;
    sockaddr_in peer;
    QByteArray buffer;
    // How much of the buffer this turn's frames took.
    qsizetype taken = 0;
    SteadyClock::time_point lastHeard = SteadyClock::now();
    // When the unfinished frame at the buffer's end began.
    SteadyClock::time_point frameBegan = lastHeard;
    // The peer has sent all it will send.
    bool ended = false;
    // Something went wrong with it: closed at the end of the turn.
    bool broken = false;
};

struct Dc09Listener::Turn
{
    std::vector<Received> frames;
    // Frames were left in a buffer for the next turn.
    bool pending = false;
};

bool Dc09Listener::Peer::send(QByteArrayView answer) const noexcept
{
    if (connection_) {
        const ssize_t sent =
            ::send(socket_, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // A peer that does not take a few dozen bytes of answers is not waiting for them.
        if (sent != answer.size())
            connection_->broken = true;
        return sent == answer.size();
    }
    return ::sendto(socket_, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                    reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == answer.size();
}

QString Dc09Listener::Peer::address() const
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address_.sin_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

Dc09Listener::Dc09Listener(Handler handler) : Dc09Listener(std::move(handler), Timeouts{}) {}

Dc09Listener::Dc09Listener(Handler handler, Timeouts timeouts)
    : handler_(std::move(handler)), timeouts_(timeouts)
{}

Dc09Listener::~Dc09Listener()
{
    close();
}

void Dc09Listener::open(const QString& address, quint16 port)
{
    close();
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!address.isEmpty())
        ::inet_pton(AF_INET, address.toLatin1().constData(), &local.sin_addr);
    // A free port that the system chose for UDP may be a TCP connection's on this host: another
    // is taken then.
    for (int attempt = 0; tcp_ < 0; ++attempt) {
        local.sin_port = htons(port);
        udp_ = boundSocket(SOCK_DGRAM, local);
        if (udp_ < 0)
            failToBind(port, address, errno);
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ::getsockname(udp_, reinterpret_cast<sockaddr*>(&bound), &length);
        port_ = ntohs(bound.sin_port);
        local.sin_port = bound.sin_port;
        tcp_ = boundSocket(SOCK_STREAM, local);
        if (tcp_ < 0) {
            const int code = errno;
            close();
            if (port != 0 || code != EADDRINUSE || attempt == 20)
                failToBind(port_, address, code);
        }
    }
    ::setsockopt(udp_, SOL_SOCKET, SO_RCVBUF, &receiveQueueBytes, sizeof receiveQueueBytes);
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeup_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wakeup_ < 0) {
        const int code = errno;
        close();
        throw Error(QStringLiteral("Socket Error # %1\n%2").arg(code).arg(errnoText(code)));
    }
    for (const int fd : {udp_, tcp_, wakeup_}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    }
    datagramBuffers_.assign(datagramsAtOnce, std::vector<char>(dc09::maxFrameSize));
    stopRequested_ = false;
    thread_ = std::thread([this] { run(); });
}

void Dc09Listener::close() noexcept
{
    if (thread_.joinable()) {
        stopRequested_ = true;
        const quint64 one = 1;
        [[maybe_unused]] auto ignored = ::write(wakeup_, &one, sizeof one);
        thread_.join();
    }
    connections_.clear();
    connectionCount_ = 0;
    for (int* fd : {&udp_, &tcp_, &epoll_, &wakeup_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

int Dc09Listener::waitMilliseconds(bool pending) const
{
    if (pending)
        return 0;
    if (connections_.empty())
        return -1;
    // Until the first connection is due to be closed, for its silence or its unfinished frame.
    auto first = SteadyClock::time_point::max();
    for (const auto& [fd, connection] : connections_) {
        first = std::min(first, connection->lastHeard + timeouts_.idle);
        if (!connection->buffer.isEmpty())
            first = std::min(first, connection->frameBegan + timeouts_.unfinishedFrame);
    }
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(first - SteadyClock::now());
    return static_cast<int>(std::clamp<qint64>(wait.count() + 1, 0, 60 * 1000));
}

void Dc09Listener::run() noexcept
{
    std::array<epoll_event, eventsAtOnce> events{};
    bool pending = false;
    while (!stopRequested_) {
        const int ready =
            ::epoll_wait(epoll_, events.data(), eventsAtOnce, waitMilliseconds(pending));
        if (stopRequested_)
            break;
        Turn turn;
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == udp_)
                readDatagrams(turn);
            else if (fd == tcp_)
                acceptConnections();
            else if (const auto found = connections_.find(fd); found != connections_.end())
                readConnection(*found->second);
        }
        for (auto& [fd, connection] : connections_)
            takeFrames(*connection, turn);
        if (!turn.frames.empty()) {
            try {
                handler_(turn.frames);
            } catch (...) {
                // A failure ends the handling of these frames only; their senders send again.
            }
        }
        endTurn(turn);
        pending = turn.pending;
        closeExpired();
    }
}

void Dc09Listener::readDatagrams(Turn& turn)
{
    for (std::vector<char>& buffer : datagramBuffers_) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        // MSG_TRUNC tells the datagram's real length: one longer than the longest frame is
        // dropped whole instead of being read cut short.
        const ssize_t length =
            ::recvfrom(udp_, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (length < 0)
            return;
        if (length == 0 || length > static_cast<ssize_t>(buffer.size()) ||
            peer.sin_family != AF_INET)
            continue;
        QByteArrayView datagram(buffer.data(), length);
        // A datagram holds its frames; the last one's CR may be missing.
        while (!datagram.isEmpty() && turn.frames.size() < maxFramesAtOnce) {
            const qsizetype cr = datagram.indexOf(dc09::carriageReturn);
            const QByteArrayView frame = cr < 0 ? datagram : datagram.first(cr);
            if (!isBlank(frame))
                turn.frames.push_back({frame, Peer(udp_, peer, nullptr)});
            datagram = cr < 0 ? QByteArrayView() : datagram.sliced(cr + 1);
        }
        if (turn.frames.size() >= maxFramesAtOnce)
            return;
    }
}

void Dc09Listener::acceptConnections()
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const int fd = ::accept4(tcp_, reinterpret_cast<sockaddr*>(&peer), &peerLength,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE)
                qCWarning(lcDc09).noquote()
                    << QStringLiteral("cannot take a connection: %1").arg(errnoText(errno));
            return;
        }
        if (connections_.size() >= maxConnections || connectionsFrom(peer) >= maxPerAddress) {
            ::close(fd);
            continue;
        }
        // Answers go out as soon as they are written, not when the system has more to send.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = fd;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
            ::close(fd);
            continue;
        }
        connections_.emplace(fd, std::make_unique<Connection>(fd, peer));
        connectionCount_ = connections_.size();
    }
}

std::size_t Dc09Listener::connectionsFrom(const sockaddr_in& peer) const
{
    std::size_t count = 0;
    for (const auto& [fd, connection] : connections_)
        count += connection->peer.sin_addr.s_addr == peer.sin_addr.s_addr;
    return count;
}

void Dc09Listener::readConnection(Connection& connection)
{
    const qsizetype had = connection.buffer.size();
    const qsizetype room = connectionCapacity - had;
    if (room <= 0 || connection.ended)
        return;
    connection.buffer.resize(had + room);
    const ssize_t got = ::recv(connection.fd, connection.buffer.data() + had, room, MSG_DONTWAIT);
    connection.buffer.resize(had + std::max<ssize_t>(got, 0));
    if (got > 0) {
        connection.lastHeard = SteadyClock::now();
        if (had == 0)
            connection.frameBegan = connection.lastHeard;
    } else if (got == 0) {
        connection.ended = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        connection.broken = true;
    }
}

void Dc09Listener::takeFrames(Connection& connection, Turn& turn)
{
    const QByteArrayView buffer(connection.buffer);
    qsizetype at = 0;
    std::size_t taken = 0;
    while (taken < maxFramesPerConnection && turn.frames.size() < maxFramesAtOnce) {
        const qsizetype cr = buffer.indexOf(dc09::carriageReturn, at);
        if (cr < 0)
            break;
        const QByteArrayView frame = buffer.sliced(at, cr - at);
        at = cr + 1;
        if (isBlank(frame))
            continue;
        turn.frames.push_back({frame, Peer(connection.fd, connection.peer, &connection)});
        ++taken;
    }
    const bool more = buffer.indexOf(dc09::carriageReturn, at) >= 0;
    // A peer that ended its side without the last CR: what it sent is its last frame.
    if (!more && connection.ended && at < buffer.size() && !isBlank(buffer.sliced(at)) &&
        turn.frames.size() < maxFramesAtOnce) {
        turn.frames.push_back(
            {buffer.sliced(at), Peer(connection.fd, connection.peer, &connection)});
        at = buffer.size();
    }
    connection.taken = at;
    turn.pending = turn.pending || more;
}

void Dc09Listener::endTurn(Turn& turn)
{
    turn.frames.clear();
    std::vector<int> done;
    for (auto& [fd, connection] : connections_) {
        QByteArray& buffer = connection->buffer;
        const qsizetype took = connection->taken;
        buffer.remove(0, took);
        connection->taken = 0;
        const bool drained = buffer.indexOf(dc09::carriageReturn) < 0;
        // What is left began with the last read at the latest.
        if (took > 0 && !buffer.isEmpty())
            connection->frameBegan = connection->lastHeard;
        if (drained && buffer.size() >= dc09::maxFrameSize)
            connection->broken = true; // a frame longer than any
        if (connection->broken || (connection->ended && drained))
            done.push_back(fd);
    }
    for (const int fd : done)
        closeConnection(fd);
}

void Dc09Listener::closeConnection(int fd)
{
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    connections_.erase(fd);
    connectionCount_ = connections_.size();
}

void Dc09Listener::closeExpired()
{
    const auto now = SteadyClock::now();
    std::vector<int> expired;
    for (const auto& [fd, connection] : connections_)
        if (now - connection->lastHeard > timeouts_.idle ||
            (!connection->buffer.isEmpty() &&
             now - connection->frameBegan > timeouts_.unfinishedFrame))
            expired.push_back(fd);
    for (const int fd : expired)
        closeConnection(fd);
}

} // namespace vorlen
