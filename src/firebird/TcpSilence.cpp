#include "TcpSilence.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace vorlen {

std::map<int, ino_t> tcpSockets()
{
    std::map<int, ino_t> found;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return found;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0')
            continue;
        int protocol = 0;
        socklen_t length = sizeof protocol;
        struct stat file
        {};
        if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0 &&
            protocol == IPPROTO_TCP && ::fstat(static_cast<int>(fd), &file) == 0)
            found.emplace(static_cast<int>(fd), file.st_ino);
    }
    ::closedir(folder);
    return found;
}

std::set<int> tcpConnections()
{
    std::set<int> found;
    for (const auto& [fd, inode] : tcpSockets())
        found.insert(fd);
    return found;
}

void limitSocketSilence(int fd, unsigned seconds)
{
    const int idle = static_cast<int>(seconds);
    const int interval = std::max(1, idle / 3);
    const int probes = 3;
    const unsigned milliseconds = seconds * 1000;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &milliseconds, sizeof milliseconds);
}

void limitSilence(const std::set<int>& before, unsigned seconds)
{
    for (const int fd : tcpConnections())
        if (!before.count(fd))
            limitSocketSilence(fd, seconds);
}

} // namespace vorlen
