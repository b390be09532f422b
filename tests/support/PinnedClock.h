#pragma once

#include "common/Clock.h"

#include <QDateTime>

namespace vorlen::test {

// Pins the clock for one test, so that logged dates, the start entry and the default date window
// are known.
class PinnedClock
{
public:
    explicit PinnedClock(const QDateTime& moment)
    {
        Clock::set([moment] { return moment; });
    }
    ~PinnedClock() { Clock::reset(); }
    PinnedClock(const PinnedClock&) = delete;
    PinnedClock& operator=(const PinnedClock&) = delete;
};

} // namespace vorlen::test
