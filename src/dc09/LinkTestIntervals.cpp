#include "LinkTestIntervals.h"

#include "intake/AlarmDatagram.h"

#include <algorithm>

namespace vorlen::dc09 {

quint32 LinkTestIntervals::heard(const QString& account, Clock::time_point now)
{
    auto found = accounts_.find(account);
    if (found == accounts_.end()) {
        if (static_cast<std::size_t>(accounts_.size()) >= mostAccounts)
            accounts_.clear();
        accounts_.insert(account, Polls{now, 0});
        return 0;
    }
    const auto gap = std::chrono::ceil<std::chrono::seconds>(now - found->last).count();
    found->last = now;
    const auto seconds = static_cast<quint32>(
        std::clamp<qint64>(gap, 1, static_cast<qint64>(datagram::maxIntervalSeconds)));
    found->intervalSeconds = std::max(found->intervalSeconds, seconds);
    return found->intervalSeconds;
}

} // namespace vorlen::dc09
