#include "WorkerThread.h"

#include <QDeadlineTimer>

namespace vorlen {

WorkerThread::WorkerThread(const QString& name, std::function<void()> end)
    : worker_(new QObject), end_(std::move(end))
{
    thread_.setObjectName(name);
    worker_->moveToThread(&thread_);
    thread_.start();
}

WorkerThread::~WorkerThread()
{
    finish(std::chrono::milliseconds::max());
    delete worker_;
}

void WorkerThread::requestFinish()
{
    if (finishing_)
        return;
    finishing_ = true;
    // Queued behind everything posted so far.
    post([this] {
        if (end_)
            end_();
        QThread::currentThread()->quit();
    });
}

bool WorkerThread::finish(std::chrono::milliseconds timeout)
{
    requestFinish();
    return timeout == std::chrono::milliseconds::max()
               ? thread_.wait()
               : thread_.wait(QDeadlineTimer(timeout.count()));
}

} // namespace vorlen
