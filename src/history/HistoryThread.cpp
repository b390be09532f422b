#include "HistoryThread.h"

namespace vorlen {

HistoryThread::HistoryThread(const ConnectionSettings& settings, std::function<void()> first)
    : thread_(QStringLiteral("history"), [this] { source_.reset(); })
{
    thread_.post([this, settings, first = std::move(first)] {
        source_ = std::make_unique<HistorySource>(settings);
        if (first)
            first();
    });
}

HistoryThread::~HistoryThread()
{
    thread_.finish(std::chrono::milliseconds::max());
}

void HistoryThread::post(std::function<void(HistorySource&)> job)
{
    thread_.post([this, job = std::move(job)] { job(*source_); });
}

void HistoryThread::begin()
{
    if (outstanding_++ == 0)
        emit waitingChanged(true);
}

void HistoryThread::answered()
{
    if (--outstanding_ == 0)
        emit waitingChanged(false);
}

void HistoryThread::requestFinish()
{
    // Queued behind everything asked so far.
    thread_.requestFinish();
}

bool HistoryThread::finish(std::chrono::milliseconds timeout)
{
    return thread_.finish(timeout);
}

} // namespace vorlen
