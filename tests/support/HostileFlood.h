#pragma once

#include <QByteArray>
#include <vector>

namespace vorlen::test {

// One datagram of a flood, and whether the receiver must acknowledge it (it is an alarm the
// protocol accepts) if it reaches the listener.
struct FloodDatagram
{
    QByteArray bytes;
    bool alarm;
};

// `count` datagrams of random length (0 to 9,000 bytes) and content, one in ten opening with
// PANIC. The same flood every run, so that the flood test and the flood benchmark, and the
// receiver and its floor, all meet the same datagrams.
std::vector<FloodDatagram> hostileDatagrams(int count);

} // namespace vorlen::test
