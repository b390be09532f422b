#pragma once

#include "AlarmDatagram.h"

#include <QObject>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vorlen {

// Carries alarms from the listener thread to the UI thread, one at a time. deliver() blocks the
// listener until the UI thread has run the presenter on the alarm. Hand-overs wait until open()
// (the message loop runs and the alarm window has had its first paint); after close() every
// pending and later hand-over is given up at once, so the end of the program never waits on one.
class AlarmHandOver
{
public:
    using Presenter = std::function<void(const Alarm&)>;

    // The presenter runs on the thread of `context`.
    AlarmHandOver(QObject* context, Presenter presenter);
    ~AlarmHandOver();

    AlarmHandOver(const AlarmHandOver&) = delete;
    AlarmHandOver& operator=(const AlarmHandOver&) = delete;

    void open();
    void close();

    // Listener thread. Returns true when the presenter has run on the alarm, false when the
    // hand-over was given up.
    bool deliver(const Alarm& alarm);

private:
    enum class State
    {
        NotYetOpen,
        Open,
        Closed
    };
    struct Request;

    QObject* context_;
    Presenter presenter_;
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::NotYetOpen;
};

} // namespace vorlen
