#pragma once

#include "common/Clock.h"

#include <QDateTime>
#include <memory>
#include <mutex>

namespace vorlen::test {

// The clock at a moment that the test moves on, for as long as the test runs: minutes pass in
// no time.
class SettableClock
{
public:
    explicit SettableClock(const QDateTime& start) : state_(std::make_shared<State>(start))
    {
        Clock::set([state = state_] {
            std::lock_guard lock(state->mutex);
            return state->now;
        });
    }
    ~SettableClock() { Clock::reset(); }
    SettableClock(const SettableClock&) = delete;
    SettableClock& operator=(const SettableClock&) = delete;

    void advance(qint64 seconds)
    {
        std::lock_guard lock(state_->mutex);
        state_->now = state_->now.addSecs(seconds);
    }
    QDateTime now() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->now;
    }

private:
    struct State
    {
        explicit State(const QDateTime& start) : now(start) {}
        std::mutex mutex;
        QDateTime now;
    };
    std::shared_ptr<State> state_;
};

} // namespace vorlen::test
