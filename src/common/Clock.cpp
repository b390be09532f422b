#include "Clock.h"

#include <mutex>

namespace vorlen {

namespace {
std::mutex sourceMutex;
std::function<QDateTime()> source;
} // namespace

QDateTime Clock::now()
{
    {
        std::lock_guard lock(sourceMutex);
        if (source)
            return source();
    }
    return QDateTime::currentDateTime();
}

QDateTime Clock::nowUtc()
{
    {
        std::lock_guard lock(sourceMutex);
        if (source)
            return source().toUTC();
    }
    return QDateTime::currentDateTimeUtc();
}

void Clock::set(std::function<QDateTime()> newSource)
{
    std::lock_guard lock(sourceMutex);
    source = std::move(newSource);
}

} // namespace vorlen
