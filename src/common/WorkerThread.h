#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <chrono>
#include <functional>

namespace vorlen {

// A thread of its own with an object living there, for a part that talks to a server that may not
// answer: what is posted runs there, one thing at a time, in the order posted. Its end runs there
// too, after everything posted before it; finish() waits for that within a deadline, and a thread
// that a server still holds past it is left to the end of the process with what it uses.
//
// Its owner posts what the thread begins with from the body of its own constructor, once the
// members that the thread sets are there.
class WorkerThread
{
public:
    // Starts the thread, idle until something is posted; `end` runs there last, once finishing
    // was asked for.
    WorkerThread(const QString& name, std::function<void()> end);
    // finish() without a deadline.
    ~WorkerThread();

    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // The object that lives on the thread: the context of what is posted, and the parent of
    // what the thread makes (its timers).
    QObject& worker() const noexcept { return *worker_; }

    template <typename Work> void post(Work work) const
    {
        QMetaObject::invokeMethod(worker_, std::move(work), Qt::QueuedConnection);
    }

    // Asks for the end once what was posted so far is done; returns at once. Asked again, it is
    // still one end.
    void requestFinish();
    // requestFinish(), then waits at most `timeout` for the thread to end (milliseconds::max():
    // as long as it takes); true once it has. When it has not, the thread goes on and holds on to
    // its owner and what the owner gave it: whoever gives up on it must leave all of them alone
    // and end the process.
    bool finish(std::chrono::milliseconds timeout);

private:
    QThread thread_;
    QObject* worker_;
    std::function<void()> end_;
    bool finishing_ = false;
};

} // namespace vorlen
