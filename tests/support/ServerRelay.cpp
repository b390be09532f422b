#include "ServerRelay.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vorlen::test {

namespace {

constexpr quint16 serverPort = 3050;

int connectToServer()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(serverPort);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Moves what one side has to the other; false when the connection is over.
bool forward(int from, int to)
{
    std::array<char, 65536> buffer;
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n <= 0)
        return false;
    for (ssize_t done = 0; done < n;) {
        const ssize_t written = ::write(to, buffer.data() + done, static_cast<size_t>(n - done));
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

ServerRelay::ServerRelay(const QString& address, quint16 port)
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

void ServerRelay::run()
{
    // Pairs of (client, server) descriptors; one thread is plenty for a test's few connections.
    std::vector<std::array<int, 2>> pairs;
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
    for (;;) {
        // While stalled, nothing is read: what is sent waits in the sockets' buffers, which the
        // system acknowledges, and new connections wait in the listener's queue.
        std::vector<pollfd> watched{{stop_, POLLIN, 0},
                                    {cut_, POLLIN, 0},
                                    {stall_, POLLIN, 0},
                                    {resume_, POLLIN, 0},
                                    {stalled ? -1 : listener_, POLLIN, 0}};
        constexpr std::size_t firstPair = 5;
        for (const auto& pair : pairs) {
            watched.push_back({stalled ? -1 : pair[0], POLLIN, 0});
            watched.push_back({stalled ? -1 : pair[1], POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR)
            break;
        if (watched[0].revents)
            break;
        if (watched[1].revents) {
            take(cut_);
            for (const auto& pair : pairs) {
                ::close(pair[0]);
                ::close(pair[1]);
            }
            pairs.clear();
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
        std::vector<std::array<int, 2>> open;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const short fromClient = watched[firstPair + 2 * i].revents;
            const short fromServer = watched[firstPair + 2 * i + 1].revents;
            const bool alive = (!fromClient || forward(pairs[i][0], pairs[i][1])) &&
                               (!fromServer || forward(pairs[i][1], pairs[i][0]));
            if (alive) {
                open.push_back(pairs[i]);
            } else {
                ::close(pairs[i][0]);
                ::close(pairs[i][1]);
            }
        }
        // A new connection joins after the ones that were watched this time round.
        if (watched[4].revents & POLLIN) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = client >= 0 ? connectToServer() : -1;
            if (server >= 0) {
                // Bytes go on as they come: Nagle's delay would add tens of milliseconds to the
                // small requests and answers of the database protocol, which the ends avoid.
                const int on = 1;
                ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                open.push_back({client, server});
            } else if (client >= 0)
                ::close(client);
        }
        pairs = std::move(open);
    }
    for (const auto& pair : pairs) {
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

} // namespace vorlen::test
