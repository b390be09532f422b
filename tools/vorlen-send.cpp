// vorlen-send HOST LOCATION MESSAGE: sends one alarm datagram to a Vorlen receiver and waits for
// its acknowledgement, as a panic button would. For installers checking a receiver, and for tests.
// vorlen-send --alive SECONDS [--count N] HOST LOCATION: a simulated button's heartbeats, one every
// SECONDS (for ever, or N of them), each waiting for its ACK.
// vorlen-send --dc09 ...: one SIA DC-09 message, as an alarm panel sends it (Dc09Send.cpp).

#include "Dc09Send.h"
#include "intake/AlarmDatagram.h"

#include <QString>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int waitForAckMs = 3000;

int fail(const char* format, const std::string& detail = {})
{
    std::fprintf(stderr, "vorlen-send: ");
    std::fprintf(stderr, format, detail.c_str());
    std::fprintf(stderr, "\n");
    return 2;
}

// Command-line text (the locale's encoding) as ISO 8859-1 bytes, the encoding of the datagram.
bool toLatin1(const char* argument, QByteArray& bytes)
{
    const QString text = QString::fromLocal8Bit(argument);
    for (QChar c : text)
        if (c.unicode() > 0xFF)
            return false;
    bytes = text.toLatin1();
    return true;
}

// Where the receiver listens: HOST's first IPv4 address, port 4000; false when it has none.
bool resolve(const char* host, sockaddr_in& receiver)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host, nullptr, &hints, &found); rc != 0 || !found) {
        fail("unknown host: %s", std::string(host) + " (" + gai_strerror(rc) + ")");
        return false;
    }
    receiver = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    receiver.sin_port = htons(vorlen::datagram::port);
    ::freeaddrinfo(found);
    return true;
}

// A socket on this host's port 4000, where the receiver answers; -1 after saying why not.
int openSocket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail("cannot create a socket: %s", std::strerror(errno));
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(vorlen::datagram::port);
    // The receiver answers on port 4000 of the sending host, so that is where we listen.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        fail("port 4000 on this host is taken (%s); the ACK could not be received",
             std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the datagram and waits for an ACK; 0 when one came (said on standard output), 1 when
// none came in time, 2 when it could not be sent.
int sendAndWaitForAck(int fd, const sockaddr_in& receiver, const QByteArray& datagram,
                      const char* host, int waitMs)
{
    const auto start = std::chrono::steady_clock::now();
    if (::sendto(fd, datagram.constData(), datagram.size(), 0,
                 reinterpret_cast<const sockaddr*>(&receiver), sizeof receiver) < 0)
        return fail("cannot send: %s", std::strerror(errno));

    const auto deadline = start + std::chrono::milliseconds(waitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            break;
        char reply[16];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            ::recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        // The answer may come from another address than the one we sent to: a broadcast
        // target, or a receiver bound to all its addresses, answers from whichever address its
        // route back to us picks. An ACK carries nothing that tells receivers apart, so any
        // ACK is the answer, and its source is printed for the installer to see.
        if (n == 3 && std::memcmp(reply, "ACK", 3) == 0) {
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            char address[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
            std::printf("ACK from %s in %.3f ms\n", address, ms);
            std::fflush(stdout);
            return 0;
        }
    }
    std::fprintf(stderr, "vorlen-send: no ACK from %s within %.1f s\n", host, waitMs / 1000.0);
    return 1;
}

int usage()
{
    std::fprintf(stderr, "usage: vorlen-send HOST LOCATION MESSAGE\n"
                         "       vorlen-send --alive SECONDS [--count N] HOST LOCATION\n"
                         "       vorlen-send --dc09 [OPTIONS] HOST PORT ACCOUNT EVENT\n"
                         "Sends one alarm to the Vorlen receiver on HOST (UDP port 4000) and\n"
                         "waits for its ACK on this host's port 4000. With --alive, sends a\n"
                         "heartbeat every SECONDS as a supervised button does (N of them, or\n"
                         "until stopped), each waiting for its ACK. With --dc09, sends one SIA\n"
                         "DC-09 message (vorlen-send --dc09 alone says how).\n");
    return 2;
}

bool location(const char* argument, QByteArray& bytes)
{
    if (!toLatin1(argument, bytes)) {
        fail("the location has characters outside ISO 8859-1");
        return false;
    }
    if (bytes.size() > vorlen::datagram::localSize) {
        fail("the location has %s bytes; at most 32 fit", std::to_string(bytes.size()));
        return false;
    }
    return true;
}

// Heartbeats every `seconds`, `count` of them (0: for ever); 0 when each was acknowledged.
int sendHeartbeats(const char* host, const QByteArray& place, quint32 seconds, long count)
{
    sockaddr_in receiver{};
    if (!resolve(host, receiver))
        return 2;
    const int fd = openSocket();
    if (fd < 0)
        return 2;
    const QByteArray datagram = vorlen::MakeHeartbeatDatagram(place, seconds);
    const auto period = std::chrono::seconds(seconds);
    auto next = std::chrono::steady_clock::now();
    int result = 0;
    for (long sent = 0; count == 0 || sent < count; ++sent) {
        if (sent > 0)
            std::this_thread::sleep_until(next);
        next += period;
        // A heartbeat waits for its ACK no longer than until the next one.
        const int wait = static_cast<int>(std::min<long>(waitForAckMs, seconds * 1000L));
        const int outcome = sendAndWaitForAck(fd, receiver, datagram, host, wait);
        if (outcome == 2) {
            ::close(fd);
            return 2;
        }
        result = std::max(result, outcome);
    }
    ::close(fd);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--dc09") == 0)
        return SendDc09(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--alive") == 0) {
        // --alive SECONDS [--count N] HOST LOCATION
        if (argc != 5 && argc != 7)
            return usage();
        const quint32 seconds = vorlen::ParseInterval(argv[2]);
        if (seconds == 0)
            return fail("the interval must be 1 to 86400 seconds, not %s", argv[2]);
        long count = 0;
        int next = 3;
        if (argc == 7) {
            if (std::strcmp(argv[3], "--count") != 0)
                return usage();
            char* end = nullptr;
            count = std::strtol(argv[4], &end, 10);
            if (*end != '\0' || count <= 0)
                return fail("the count must be a positive number, not %s", argv[4]);
            next = 5;
        }
        QByteArray place;
        if (!location(argv[next + 1], place))
            return 2;
        return sendHeartbeats(argv[next], place, seconds, count);
    }
    if (argc != 4)
        return usage();

    QByteArray place, message;
    if (!location(argv[2], place))
        return 2;
    if (!toLatin1(argv[3], message))
        return fail("the message has characters outside ISO 8859-1");
    const QByteArray datagram = vorlen::MakeAlarmDatagram(place, message);
    if (datagram.size() > vorlen::datagram::maxSize)
        return fail("the datagram would have %s bytes; at most 8192 are received",
                    std::to_string(datagram.size()));

    sockaddr_in receiver{};
    if (!resolve(argv[1], receiver))
        return 2;
    const int fd = openSocket();
    if (fd < 0)
        return 2;
    const int result = sendAndWaitForAck(fd, receiver, datagram, argv[1], waitForAckMs);
    ::close(fd);
    return result;
}
