#include "UdpServer.h"

#include "common/Diagnostics.h"
#include "common/Error.h"
#include "intake/AlarmReception.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vorlen {

namespace {

[[noreturn]] void throwSocketError(int code, const QString& description)
{
    throw Error(QStringLiteral("Socket Error # %1\n%2").arg(code).arg(description));
}

[[noreturn]] void throwErrno(int code)
{
    throwSocketError(code, QString::fromLocal8Bit(std::strerror(code)));
}

} // namespace

bool SocketBinding::sendToPeer(quint16 port, QByteArrayView payload) const noexcept
{
    sockaddr_in to = peer_;
    to.sin_port = htons(port);
    const ssize_t sent = ::sendto(socket_, payload.data(), payload.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent == payload.size();
}

QString SocketBinding::peerAddress() const
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer_.sin_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

UdpServer::UdpServer(PacketHandler handler) : handler_(std::move(handler)) {}

UdpServer::~UdpServer()
{
    close();
}

QString UdpServer::resolveLocalAddress()
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        throwErrno(errno);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host, nullptr, &hints, &found);
    // The receiver is there for the panic buttons on the network, so the wildcard address stands
    // in wherever the host's own address would keep them out: a host name that no resolver knows
    // (here), and one that maps to loopback (below).
    if (rc == EAI_NONAME || rc == EAI_NODATA)
        return {};
    // A resolver that cannot answer now (a DNS server out of reach, as on a laptop whose network
    // comes up after the login) knows no more than that: the receiver that the desktop starts
    // must be there all the same.
    if (rc == EAI_AGAIN || rc == EAI_FAIL) {
        qCWarning(lcReceiver).noquote()
            << QStringLiteral("the host name %1 could not be looked up (%2): listening on every "
                              "address")
                   .arg(QString::fromLocal8Bit(host), QString::fromLocal8Bit(gai_strerror(rc)));
        return {};
    }
    if (rc != 0)
        throwSocketError(rc == EAI_SYSTEM ? errno : rc, QString::fromLocal8Bit(gai_strerror(rc)));

    QString address;
    if (found) {
        const auto* first = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        // Many distributions map the host name to a loopback address. Bound there, the
        // receiver would be out of reach of every panic button on the network.
        if ((ntohl(first->sin_addr.s_addr) >> 24) != 127) {
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &first->sin_addr, text, sizeof text);
            address = QString::fromLatin1(text);
        }
    }
    ::freeaddrinfo(found);
    return address;
}

void UdpServer::open(quint16 port)
{
    close();
    localAddress_ = resolveLocalAddress();

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!localAddress_.isEmpty())
        inet_pton(AF_INET, localAddress_.toLatin1().constData(), &local.sin_addr);

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        throwErrno(errno);
    // No SO_REUSEADDR: a second receiver on the same port must fail to bind.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const int code = errno;
        ::close(fd);
        // The box says what every receiver of this kind says; the administrator also gets the
        // system's own reason, which is not always a second receiver.
        qCWarning(lcReceiver).noquote()
            << QStringLiteral("binding UDP %1:%2 failed: %3")
                   .arg(localAddress_.isEmpty() ? QStringLiteral("0.0.0.0") : localAddress_)
                   .arg(port)
                   .arg(QString::fromLocal8Bit(std::strerror(code)));
        throw Error(CouldNotBindMessage());
    }
    // Best effort: a smaller queue still works, it only drops sooner.
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveQueueBytes, sizeof receiveQueueBytes);
    sockaddr_in bound{};
    socklen_t boundLength = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0)
        localPort_ = ntohs(bound.sin_port);

    const int wakeup = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeup < 0) {
        const int code = errno;
        ::close(fd);
        throwErrno(code);
    }
    socket_ = fd;
    wakeup_ = wakeup;
    stopRequested_ = false;
    thread_ = std::thread([this] { run(); });

    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        const int code = errno;
        close();
        throwErrno(code);
    }
}

void UdpServer::close() noexcept
{
    if (thread_.joinable()) {
        stopRequested_ = true;
        const quint64 one = 1;
        [[maybe_unused]] auto ignored = ::write(wakeup_, &one, sizeof one);
        thread_.join();
    }
    if (socket_ >= 0)
        ::close(socket_);
    if (wakeup_ >= 0)
        ::close(wakeup_);
    socket_ = -1;
    wakeup_ = -1;
}

int UdpServer::receiveQueueSize() const noexcept
{
    int size = 0;
    socklen_t length = sizeof size;
    if (socket_ < 0 || ::getsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0)
        return 0;
    return size;
}

void UdpServer::run() noexcept
{
    // The buffers for the thread's life: nothing is allocated per datagram on this path.
    std::vector<std::array<char, bufferSize>> buffers(batchSize);
    std::vector<ReceivedDatagram> received;
    received.reserve(batchSize);
    std::array<pollfd, 2> fds{pollfd{socket_, POLLIN, 0}, pollfd{wakeup_, POLLIN, 0}};

    while (!stopRequested_) {
        fds[0].revents = fds[1].revents = 0;
        const int ready = ::poll(fds.data(), fds.size(), -1);
        if (stopRequested_)
            break;
        if (ready <= 0 || !(fds[0].revents & POLLIN))
            continue;

        received.clear();
        for (std::size_t slot = 0; slot < buffers.size(); ++slot) {
            sockaddr_in peer{};
            socklen_t peerLength = sizeof peer;
            // MSG_TRUNC makes recvfrom report the datagram's real length, so a datagram longer
            // than the buffer is recognised and dropped whole instead of being handled cut short.
            const ssize_t length =
                ::recvfrom(socket_, buffers[slot].data(), bufferSize, MSG_TRUNC | MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&peer), &peerLength);
            if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (!IsReceivableLength(length) || peer.sin_family != AF_INET)
                continue;
            received.push_back(
                {QByteArrayView(buffers[slot].data(), length), SocketBinding(socket_, peer)});
        }
        if (received.empty())
            continue;
        try {
            handler_(received);
        } catch (...) {
            // A failure on the listener thread ends the handling of those datagrams only.
        }
    }
}

} // namespace vorlen
