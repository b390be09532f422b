#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <chrono>

namespace vorlen::test {

// Processes events until the condition holds or the time is up; returns the condition.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Processes events for a while, for checks that something does NOT happen.
inline void settle(std::chrono::milliseconds time)
{
    waitUntil([] { return false; }, time);
}

} // namespace vorlen::test
