#pragma once

#include <map>
#include <set>
#include <sys/types.h>

namespace vorlen {

// The TCP connections open in this process, by descriptor.
std::set<int> tcpConnections();
// The same, each descriptor with its socket's inode, which tells a new socket from an old one
// that had the same descriptor.
std::map<int, ino_t> tcpSockets();

// The client library keeps its sockets to itself and, once connected, waits for the server
// without a limit: a cable pulled between two requests would hold the caller for as long as the
// system keeps retransmitting. Bounded on every connection opened since `before` was taken, the
// wait ends in a network error after `seconds` of silence, which the caller treats as a lost
// connection. The probes are the kernel's: an idle connection costs the process no wake-up.
void limitSilence(const std::set<int>& before, unsigned seconds);
// The same for one socket.
void limitSocketSilence(int fd, unsigned seconds);

} // namespace vorlen
