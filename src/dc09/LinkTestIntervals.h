#pragma once

#include <QHash>
#include <QString>
#include <chrono>
#include <cstddef>

namespace vorlen::dc09 {

// How often each account's link tests come, learnt from the gap between two of them: a DC-09
// link test says nothing of its interval, and panels poll anywhere from every minute to once a
// day, so the desk's default interval would take a panel that polls hourly for lost between two
// polls. The longest gap of a run stands, so that a panel's jitter does not change the interval
// poll after poll.
//
// Not thread-safe: the listener's thread alone uses it.
class LinkTestIntervals
{
public:
    using Clock = std::chrono::steady_clock;

    // The accounts it remembers at the most; past them it starts learning again.
    static constexpr std::size_t mostAccounts = 65536;

    // A link test of the account now: the interval to supervise it by, in seconds; 0 for its
    // first of the run, whose interval is not known yet.
    quint32 heard(const QString& account, Clock::time_point now);

private:
    struct Polls
    {
        Clock::time_point last;
        quint32 intervalSeconds = 0;
    };

    QHash<QString, Polls> accounts_;
};

} // namespace vorlen::dc09
