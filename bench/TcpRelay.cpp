// Listens on 127.0.0.1:PORT inside a network namespace and carries every connection to
// 127.0.0.1:TARGET of the namespace this program started in; optionally also listens on this
// namespace's 127.0.0.1:HOSTPORT, so a floor can go through the same hop.
//
//   bench-relay NAMESPACE PORT TARGET [HOSTPORT]
//
// A receiver in a namespace of its own reaches the database server on the host's loopback this
// way, without anything on the host's network being changed.
//
// SIGUSR1 holds the link: connections stay open but nothing is carried either way, and a new
// one is taken but never reaches the server, as with a server that hangs or a link that went
// silent; SIGUSR2 lets it carry again. Only the receiver's way to the server is held, never the
// shared server itself.
#include <arpa/inet.h>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex heldLock;
std::condition_variable heldChanged;
bool held = false;

// Returns once the link carries.
void waitWhileHeld()
{
    std::unique_lock lock(heldLock);
    heldChanged.wait(lock, [] { return !held; });
}

// SIGUSR1 and SIGUSR2, taken on a thread of their own (blocked in every other thread).
void holdOnSignals(sigset_t signals)
{
    for (;;) {
        int signal = 0;
        if (::sigwait(&signals, &signal) != 0)
            continue;
        {
            std::lock_guard lock(heldLock);
            held = signal == SIGUSR1;
        }
        heldChanged.notify_all();
    }
}

int listenOn(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        std::perror("bench-relay: listen");
        std::exit(1);
    }
    return fd;
}

void pump(int from, int to)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n <= 0)
            break;
        waitWhileHeld();
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (written <= 0)
                goto end;
            done += written;
        }
    }
end:
    ::shutdown(to, SHUT_WR);
    ::shutdown(from, SHUT_RD);
}

void serve(int listener, int target)
{
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        waitWhileHeld();
        // Sockets keep the namespace they were made in: this one is the host's.
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(target));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            ::close(server);
            continue;
        }
        const int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::thread([client, server] {
            std::thread back([client, server] { pump(server, client); });
            pump(client, server);
            back.join();
            ::close(client);
            ::close(server);
        }).detach();
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench-relay NAMESPACE PORT TARGET [HOSTPORT]\n");
        return 2;
    }
    // A peer that went away must end its connection, not the relay.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t holding;
    sigemptyset(&holding);
    sigaddset(&holding, SIGUSR1);
    sigaddset(&holding, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &holding, nullptr);
    std::thread(holdOnSignals, holding).detach();
    const int port = std::atoi(argv[2]);
    const int target = std::atoi(argv[3]);
    int inner = -1;
    // Only this thread enters the namespace; the sockets it makes stay there.
    std::thread([&] {
        const int ns = ::open(("/run/netns/" + std::string(argv[1])).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
            std::perror("bench-relay: setns");
            std::exit(1);
        }
        ::close(ns);
        inner = listenOn(port);
    }).join();
    if (argc > 4) {
        const int outer = listenOn(std::atoi(argv[4]));
        std::thread([outer, target] { serve(outer, target); }).detach();
    }
    serve(inner, target);
}
