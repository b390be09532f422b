#include "ServerRelay.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vorlen::test {

namespace {

constexpr quint16 serverPort = 3050;

int connectToServer(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Moves what one side has to the other, showing it to `tap` too; false when the connection is
// over.
template <typename Tap> bool forward(int from, int to, Tap&& tap)
{
    std::array<char, 65536> buffer;
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n <= 0)
        return false;
    tap(buffer.data(), static_cast<std::size_t>(n));
    for (ssize_t done = 0; done < n;) {
        const ssize_t written = ::write(to, buffer.data() + done, static_cast<size_t>(n - done));
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

ServerRelay::ServerRelay(const QString& address, quint16 port) : address_(address)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    ::inet_pton(AF_INET, address.toLatin1().constData(), &local.sin_addr);
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listener_, 16) != 0) {
        const std::string cause = std::strerror(errno);
        if (listener_ >= 0)
            ::close(listener_);
        throw std::runtime_error("the relay cannot listen on " + address.toStdString() + ": " +
                                 cause);
    }
    socklen_t length = sizeof local;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    cut_ = ::eventfd(0, EFD_CLOEXEC);
    stall_ = ::eventfd(0, EFD_CLOEXEC);
    resume_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

ServerRelay::~ServerRelay()
{
    const uint64_t one = 1;
    if (::write(stop_, &one, sizeof one) != sizeof one)
        std::terminate();
    thread_.join();
    ::close(resume_);
    ::close(stall_);
    ::close(cut_);
    ::close(stop_);
    ::close(listener_);
}

void ServerRelay::cut()
{
    ask(cut_);
}

void ServerRelay::cutAfter(qint64 serverBytes)
{
    const std::lock_guard lock(tapLock_);
    cutBudget_ = std::max<qint64>(serverBytes, 1);
}

int ServerRelay::cuts() const
{
    const std::lock_guard lock(tapLock_);
    return cuts_;
}

void ServerRelay::stall()
{
    ask(stall_);
}

void ServerRelay::resume()
{
    ask(resume_);
}

void ServerRelay::ask(int fd)
{
    std::unique_lock lock(askLock_);
    const std::uint64_t asked = ++asked_;
    const uint64_t one = 1;
    if (::write(fd, &one, sizeof one) != sizeof one)
        std::terminate();
    done_.wait(lock, [&] { return answered_ >= asked; });
}

namespace {

// The ports on which something listens on 127.0.0.1 of this host's network, from the kernel's
// table: the server's events' connection listens on a port of its own choice, for a moment.
std::set<quint16> loopbackListeners()
{
    std::set<quint16> ports;
    std::FILE* table = std::fopen("/proc/net/tcp", "r");
    if (!table)
        return ports;
    char line[512];
    while (std::fgets(line, sizeof line, table)) {
        unsigned address = 0;
        unsigned port = 0;
        unsigned state = 0;
        if (std::sscanf(line, " %*d: %8X:%4X %*8X:%*4X %2X", &address, &port, &state) == 3 &&
            state == 0x0A && address == htonl(INADDR_LOOPBACK))
            ports.insert(static_cast<quint16>(port));
    }
    std::fclose(table);
    return ports;
}

int listenOn(const QString& address, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    ::inet_pton(AF_INET, address.toLatin1().constData(), &local.sin_addr);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::listen(fd, 16) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

} // namespace

QByteArray ServerRelay::eventBytes() const
{
    const std::lock_guard lock(tapLock_);
    return eventBytes_;
}

QByteArray ServerRelay::mainBytes() const
{
    const std::lock_guard lock(tapLock_);
    return mainBytes_;
}

void ServerRelay::run()
{
    // The server's events' connection: the server listens on 127.0.0.1 (the address that the
    // relay reached it at) on a port it picks, and tells the client that port over the main
    // connection, encrypted; the client connects to the relay's address on that port. A port
    // that starts listening is carried from before its word reaches the client, as the server
    // listens before it answers.
    const std::set<quint16> listenersBefore = loopbackListeners();
    // (listener, port on the server); the first is the main one.
    std::vector<std::pair<int, quint16>> listeners{{listener_, serverPort}};
    const auto carryNewListeners = [&] {
        for (const quint16 port : loopbackListeners()) {
            if (listenersBefore.count(port) ||
                std::any_of(listeners.begin(), listeners.end(),
                            [&](const auto& known) { return known.second == port; }))
                continue;
            const int fd = listenOn(address_, port);
            if (fd >= 0)
                listeners.push_back({fd, port});
        }
    };
    struct Pair
    {
        int client;
        int server;
        bool events;
        // The server's answers seen; the events' port is named early in a connection's life.
        int answers = 0;
    };
    constexpr int answersThatMayNameAPort = 64;
    std::vector<Pair> pairs;
    const auto closeAll = [](std::vector<Pair>& carried) {
        for (const Pair& pair : carried) {
            ::close(pair.client);
            ::close(pair.server);
        }
        carried.clear();
    };
    bool stalled = false;
    const auto answer = [this] {
        {
            const std::lock_guard lock(askLock_);
            answered_ = asked_;
        }
        done_.notify_all();
    };
    const auto take = [](int fd) {
        uint64_t count = 0;
        if (::read(fd, &count, sizeof count) != sizeof count)
            std::terminate();
    };
    constexpr std::size_t firstListener = 4;
    for (;;) {
        // While stalled, nothing is read: what is sent waits in the sockets' buffers, which the
        // system acknowledges, and new connections wait in the listeners' queues.
        std::vector<pollfd> watched{
            {stop_, POLLIN, 0}, {cut_, POLLIN, 0}, {stall_, POLLIN, 0}, {resume_, POLLIN, 0}};
        for (const auto& listener : listeners)
            watched.push_back({stalled ? -1 : listener.first, POLLIN, 0});
        // Listeners added while this round's answers are carried were not watched in it.
        const std::size_t listenersWatched = listeners.size();
        const std::size_t firstPair = watched.size();
        for (const Pair& pair : pairs) {
            watched.push_back({stalled ? -1 : pair.client, POLLIN, 0});
            watched.push_back({stalled ? -1 : pair.server, POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR)
            break;
        if (watched[0].revents)
            break;
        if (watched[1].revents) {
            take(cut_);
            closeAll(pairs);
            answer();
            continue;
        }
        if (watched[2].revents || watched[3].revents) {
            if (watched[2].revents) {
                take(stall_);
                stalled = true;
            }
            if (watched[3].revents) {
                take(resume_);
                stalled = false;
            }
            answer();
            continue;
        }
        std::vector<Pair> open;
        bool cutNow = false;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            Pair& pair = pairs[i];
            const short fromClient = watched[firstPair + 2 * i].revents;
            const short fromServer = watched[firstPair + 2 * i + 1].revents;
            if (fromServer && !pair.events && pair.answers++ < answersThatMayNameAPort)
                carryNewListeners();
            const auto tap = [&](const char* bytes, std::size_t size) {
                const std::lock_guard lock(tapLock_);
                (pair.events ? eventBytes_ : mainBytes_)
                    .append(bytes, static_cast<qsizetype>(size));
            };
            const auto tapServer = [&](const char* bytes, std::size_t size) {
                tap(bytes, size);
                const std::lock_guard lock(tapLock_);
                if (pair.events || cutBudget_ < 0)
                    return;
                cutBudget_ -= static_cast<qint64>(size);
                if (cutBudget_ <= 0) {
                    cutBudget_ = -1;
                    ++cuts_;
                    cutNow = true;
                }
            };
            const bool alive = (!fromClient || forward(pair.client, pair.server, tap)) &&
                               (!fromServer || forward(pair.server, pair.client, tapServer));
            if (alive) {
                open.push_back(pair);
            } else {
                ::close(pair.client);
                ::close(pair.server);
            }
        }
        // New connections join after the ones that were watched this time round.
        for (std::size_t l = 0; l < listenersWatched; ++l) {
            if (!(watched[firstListener + l].revents & POLLIN))
                continue;
            const int client = ::accept4(listeners[l].first, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = client >= 0 ? connectToServer(listeners[l].second) : -1;
            if (server >= 0) {
                // Bytes go on as they come: Nagle's delay would add tens of milliseconds to the
                // small requests and answers of the database protocol, which the ends avoid.
                const int on = 1;
                ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                open.push_back({client, server, l != 0});
            } else if (client >= 0) {
                ::close(client);
            }
        }
        pairs = std::move(open);
        if (cutNow)
            closeAll(pairs);
    }
    closeAll(pairs);
    for (std::size_t l = 1; l < listeners.size(); ++l)
        ::close(listeners[l].first);
}

} // namespace vorlen::test
