#include "AlarmHandOver.h"

#include <QMetaObject>
#include <memory>

namespace vorlen {

// Shared between the waiting listener and the queued call, so that a call that runs after the
// listener has given up touches nothing that is gone.
struct AlarmHandOver::Request
{
    Alarm alarm;
    bool done = false;
};

AlarmHandOver::AlarmHandOver(QObject* context, Presenter presenter)
    : context_(context), presenter_(std::move(presenter))
{}

AlarmHandOver::~AlarmHandOver()
{
    close();
}

void AlarmHandOver::open()
{
    std::lock_guard lock(mutex_);
    if (state_ == State::NotYetOpen)
        state_ = State::Open;
    changed_.notify_all();
}

void AlarmHandOver::close()
{
    std::lock_guard lock(mutex_);
    state_ = State::Closed;
    changed_.notify_all();
}

bool AlarmHandOver::deliver(const Alarm& alarm)
{
    auto request = std::make_shared<Request>();
    request->alarm = alarm;

    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return state_ != State::NotYetOpen; });
    if (state_ == State::Closed)
        return false;

    QMetaObject::invokeMethod(
        context_,
        [this, request] {
            {
                std::lock_guard guard(mutex_);
                if (state_ != State::Open)
                    return;
            }
            try {
                presenter_(request->alarm);
            } catch (...) {
                // A failing presentation ends the handling of this alarm only; the
                // acknowledgement has already gone out.
            }
            std::lock_guard guard(mutex_);
            request->done = true;
            changed_.notify_all();
        },
        Qt::QueuedConnection);

    changed_.wait(lock, [this, &request] { return request->done || state_ == State::Closed; });
    return request->done;
}

} // namespace vorlen
