#include "HostileFlood.h"

#include "intake/AlarmDatagram.h"

#include <QRandomGenerator>
#include <algorithm>

namespace vorlen::test {

std::vector<FloodDatagram> hostileDatagrams(int count)
{
    QRandomGenerator random(20261216);
    std::vector<FloodDatagram> datagrams;
    datagrams.reserve(count);
    for (int i = 0; i < count; ++i) {
        QByteArray bytes(random.bounded(9001), Qt::Uninitialized);
        for (char& byte : bytes)
            byte = static_cast<char>(random.bounded(256));
        if (i % 10 == 0) {
            bytes = "PANIC" + bytes;
            bytes.truncate(std::max<qsizetype>(5, bytes.size() - 5));
        }
        datagrams.push_back({bytes, IsAlarmDatagram(bytes) && bytes.size() <= datagram::maxSize});
    }
    return datagrams;
}

} // namespace vorlen::test
