#include "Retransmissions.h"

namespace vorlen::dc09 {

Retransmissions::Retransmissions(std::chrono::seconds window, std::size_t most)
    : window_(window), most_(most)
{}

void Retransmissions::forgetOld(Clock::time_point now)
{
    while (!order_.empty() && (order_.size() > most_ || now - order_.front().when > window_)) {
        // The key may have been forgotten and taken again since: that later one stays.
        const auto found = taken_.constFind(order_.front().key);
        if (found != taken_.constEnd() && found->when == order_.front().when)
            taken_.erase(found);
        order_.pop_front();
    }
}

Retransmissions::Seen Retransmissions::seen(const QByteArray& key, Clock::time_point now)
{
    forgetOld(now);
    const auto found = taken_.constFind(key);
    if (found == taken_.constEnd())
        return Seen::New;
    return found->onDisk ? Seen::Kept : Seen::Pending;
}

void Retransmissions::take(const QByteArray& key, Clock::time_point now)
{
    if (taken_.contains(key))
        return;
    taken_.insert(key, {false, now});
    order_.push_back({key, now});
    pending_.push_back(key);
    forgetOld(now);
}

void Retransmissions::settle(bool onDisk)
{
    for (const QByteArray& key : pending_) {
        const auto found = taken_.find(key);
        if (found == taken_.end())
            continue;
        if (onDisk)
            found->onDisk = true;
        else
            taken_.erase(found);
    }
    pending_.clear();
}

} // namespace vorlen::dc09
