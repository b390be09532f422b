#pragma once

#include <QObject>
#include <atomic>
#include <functional>

namespace vorlen {

// A call made on the thread of a context object's event loop, asked for from any thread. Asked
// for any number of times before it runs, it runs once: a burst of requests costs one queued
// call. A request made while the call runs queues it once more.
class CoalescedCall
{
public:
    CoalescedCall(QObject& context, std::function<void()> call)
        : context_(context), call_(std::move(call))
    {}

    CoalescedCall(const CoalescedCall&) = delete;
    CoalescedCall& operator=(const CoalescedCall&) = delete;

    void request()
    {
        if (pending_.exchange(true))
            return;
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                // Cleared first: a request from now on queues the call again.
                pending_ = false;
                call_();
            },
            Qt::QueuedConnection);
    }

private:
    QObject& context_;
    std::function<void()> call_;
    std::atomic<bool> pending_{false};
};

} // namespace vorlen
