#include "HistoryThread.h"

#include <QDeadlineTimer>

namespace vorlen {

HistoryThread::HistoryThread(const ConnectionSettings& settings, std::function<void()> first)
    : worker_(new QObject)
{
    thread_.setObjectName(QStringLiteral("history"));
    worker_->moveToThread(&thread_);
    thread_.start();
    QMetaObject::invokeMethod(
        worker_,
        [this, settings, first = std::move(first)] {
            source_ = std::make_unique<HistorySource>(settings);
            if (first)
                first();
        },
        Qt::QueuedConnection);
}

HistoryThread::~HistoryThread()
{
    finish(std::chrono::milliseconds::max());
    delete worker_;
}

void HistoryThread::post(std::function<void(HistorySource&)> job)
{
    QMetaObject::invokeMethod(
        worker_, [this, job = std::move(job)] { job(*source_); }, Qt::QueuedConnection);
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
    if (finishing_)
        return;
    finishing_ = true;
    // Queued behind everything asked so far.
    QMetaObject::invokeMethod(
        worker_,
        [this] {
            source_.reset();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
}

bool HistoryThread::finish(std::chrono::milliseconds timeout)
{
    requestFinish();
    return timeout == std::chrono::milliseconds::max()
               ? thread_.wait()
               : thread_.wait(QDeadlineTimer(timeout.count()));
}

} // namespace vorlen
