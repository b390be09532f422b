#include "PanicButtonHost.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vorlen::test {

namespace {

constexpr auto namePrefix = "vorlen-btn-";

// The one definition of the tests' and benchmarks' namespaces.
int netns(const QString& arguments)
{
    return shell(QStringLiteral("'%1' %2").arg(QLatin1String(VORLEN_NETNS_SCRIPT), arguments));
}

void removeLeftovers()
{
    // Namespaces of test processes that are gone (a crash skips the destructor).
    const QStringList names = QDir(QStringLiteral("/run/netns")).entryList(QDir::Files);
    for (const QString& name : names) {
        if (!name.startsWith(QLatin1String(namePrefix)))
            continue;
        const pid_t owner = name.section(QLatin1Char('-'), 2, 2).toInt();
        if (owner > 0 && ::kill(owner, 0) != 0)
            netns(QStringLiteral("del %1").arg(name));
    }
}

} // namespace

int shell(const QString& command)
{
    const int status = std::system(command.toLocal8Bit().constData());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PanicButtonHost::PanicButtonHost()
{
    static std::atomic<int> counter{0};
    removeLeftovers();
    const int n = counter++ % 250;
    const int pid = ::getpid();
    namespace_ = QStringLiteral("%1%2-%3").arg(QLatin1String(namePrefix)).arg(pid).arg(n);
    hostLink_ = QStringLiteral("vbh%1x%2").arg(pid % 100000).arg(n);
    // 10.231.n.0/30 inside this machine only: the link exists just between us and the namespace.
    hostAddress_ = QStringLiteral("10.231.%1.1").arg(n);
    buttonAddress_ = QStringLiteral("10.231.%1.2").arg(n);
    block_ = n;
    if (netns(QStringLiteral("add %1 %2 %3 %4")
                  .arg(namespace_, buttonAddress_, hostLink_, hostAddress_)) != 0)
        throw std::runtime_error("could not create the panic button's network namespace");
}

PanicButtonHost::~PanicButtonHost()
{
    for (int socket : sockets_)
        ::close(socket);
    netns(QStringLiteral("del %1 %2").arg(namespace_, hostLink_));
}

int bindInNamespace(const QString& networkNamespace, const QString& address, quint16 port)
{
    int result = -1;
    std::string failure;
    // A thread of its own enters the namespace, so the test's other threads stay where they are.
    std::thread([&] {
        const int nsFd =
            ::open(("/run/netns/" + networkNamespace.toStdString()).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0 || ::setns(nsFd, CLONE_NEWNET) != 0) {
            failure = "cannot enter the namespace " + networkNamespace.toStdString();
            if (nsFd >= 0)
                ::close(nsFd);
            return;
        }
        ::close(nsFd);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        inet_pton(AF_INET, address.toLatin1().constData(), &local.sin_addr);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            failure = "cannot bind in the namespace " + networkNamespace.toStdString();
            if (fd >= 0)
                ::close(fd);
            return;
        }
        result = fd;
    }).join();
    if (result < 0)
        throw std::runtime_error(failure);
    return result;
}

InNamespace::InNamespace(const QString& networkNamespace)
    : home_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
{
    const int target =
        ::open(("/run/netns/" + networkNamespace.toStdString()).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = home_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        ::close(target);
    if (!entered) {
        if (home_ >= 0)
            ::close(home_);
        throw std::runtime_error("cannot enter the namespace " + networkNamespace.toStdString());
    }
}

InNamespace::~InNamespace()
{
    // A thread left in the wrong namespace would send the rest of the test astray.
    if (::setns(home_, CLONE_NEWNET) != 0)
        std::abort();
    ::close(home_);
}

int PanicButtonHost::bind(quint16 port)
{
    const int socket = bindInNamespace(namespace_, buttonAddress_, port);
    sockets_.append(socket);
    return socket;
}

QStringList PanicButtonHost::addAddresses(int count)
{
    QStringList addresses;
    QString commands;
    for (int k = 1; k <= count && k <= 250; ++k) {
        addresses << QStringLiteral("10.200.%1.%2").arg(block_).arg(k);
        commands += QStringLiteral("addr add %1/32 dev %2p\n").arg(addresses.back(), hostLink_);
    }
    // One batch: thousands of `ip` runs would take seconds.
    const QString script = QDir::temp().filePath(QStringLiteral("%1.ip").arg(namespace_));
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly) || file.write(commands.toLatin1()) < 0)
        throw std::runtime_error("cannot write the namespace's addresses");
    file.close();
    const int added = shell(QStringLiteral("ip -n %1 -batch %2").arg(namespace_, script));
    file.remove();
    if (added != 0 || shell(QStringLiteral("ip route replace 10.200.%1.0/24 via %2 dev %3")
                                .arg(block_)
                                .arg(buttonAddress_, hostLink_)) != 0)
        throw std::runtime_error("cannot give the namespace more addresses");
    return addresses;
}

int PanicButtonHost::bindAt(const QString& address, quint16 port)
{
    const int socket = bindInNamespace(namespace_, address, port);
    sockets_.append(socket);
    return socket;
}

void PanicButtonHost::send(int socket, const QByteArray& payload)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(4000);
    inet_pton(AF_INET, hostAddress_.toLatin1().constData(), &to.sin_addr);
    if (::sendto(socket, payload.constData(), payload.size(), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to) != payload.size())
        throw std::runtime_error("cannot send from the panic button");
}

std::optional<QByteArray> PanicButtonHost::receive(int socket, std::chrono::milliseconds timeout)
{
    pollfd pfd{socket, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0)
        return std::nullopt;
    QByteArray buffer(65536, Qt::Uninitialized);
    const ssize_t n = ::recv(socket, buffer.data(), buffer.size(), 0);
    if (n < 0)
        return std::nullopt;
    buffer.resize(n);
    return buffer;
}

int PanicButtonHost::run(const QString& command)
{
    return shell(QStringLiteral("ip netns exec %1 %2").arg(namespace_, command));
}

} // namespace vorlen::test
