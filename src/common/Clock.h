#pragma once

#include <QDateTime>
#include <functional>

namespace vorlen {

// The local wall clock. Tests pin it to reach moments such as 00:00:00 or a day boundary.
class Clock
{
public:
    static QDateTime now();
    // The same moment in UTC: no time zone to look up, for paths that only compare moments and
    // run for every datagram (the system's local time checks the zone's file at each call).
    static QDateTime nowUtc();

    // Replaces the clock until reset() is called; pass an empty function to go back to the system.
    static void set(std::function<QDateTime()> source);
    static void reset() { set({}); }
};

} // namespace vorlen
