#include "FrameSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlen::test {

namespace {

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

FrameSocket FrameSocket::tcp(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = loopback(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return FrameSocket(-1, port);
    }
    return FrameSocket(fd, port);
}

FrameSocket FrameSocket::udp(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in local = loopback(0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    return FrameSocket(fd, port);
}

FrameSocket::FrameSocket(FrameSocket&& other) noexcept
    : fd_(other.fd_), port_(other.port_), pending_(std::move(other.pending_))
{
    other.fd_ = -1;
}

FrameSocket::~FrameSocket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void FrameSocket::send(QByteArrayView bytes)
{
    const sockaddr_in to = loopback(port_);
    ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
}

void FrameSocket::endSending()
{
    ::shutdown(fd_, SHUT_WR);
}

bool FrameSocket::readMore(std::chrono::milliseconds timeout, bool& closed)
{
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0)
        return false;
    char buffer[4096];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) {
        closed = true;
        return false;
    }
    pending_.append(buffer, got);
    return true;
}

std::optional<QByteArray> FrameSocket::next(std::chrono::milliseconds timeout)
{
    bool closed = false;
    for (;;) {
        const qsizetype cr = pending_.indexOf('\r');
        if (cr >= 0) {
            const QByteArray answer = pending_.first(cr + 1);
            pending_.remove(0, cr + 1);
            return answer;
        }
        if (!readMore(timeout, closed))
            return std::nullopt;
    }
}

bool FrameSocket::closedByPeer(std::chrono::milliseconds timeout)
{
    bool closed = false;
    while (!closed && readMore(timeout, closed)) {
    }
    return closed;
}

} // namespace vorlen::test
