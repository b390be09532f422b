#pragma once

#include <QByteArray>
#include <QHash>
#include <chrono>
#include <deque>

namespace vorlen::dc09 {

// The messages taken in lately, so that a retransmission (a panel that missed its ACK sends the
// same message again, with the same sequence number) is acknowledged again but logged once. A
// message is known by its account, receiver, line, token, sequence number and data, whatever its
// pad and timestamp: a panel that starts again at sequence 1 with another event is not taken for
// a retransmission. Messages are remembered for `window` and at most `most` of them, the oldest
// going first.
class Retransmissions
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::seconds defaultWindow{180};
    static constexpr std::size_t defaultMost = 65536;

    explicit Retransmissions(std::chrono::seconds window = defaultWindow,
                             std::size_t most = defaultMost);

    enum class Seen
    {
        // Not taken in lately.
        New,
        // Taken in among what waits for the journal's sync.
        Pending,
        // Taken in and on the disk.
        Kept
    };

    Seen seen(const QByteArray& key, Clock::time_point now);
    // A message taken in now; pending until settle().
    void take(const QByteArray& key, Clock::time_point now);
    // The journal's sync went through (the pending messages are kept) or not (they are
    // forgotten, so that their retransmissions are taken in again).
    void settle(bool onDisk);

    std::size_t size() const noexcept { return order_.size(); }

private:
    void forgetOld(Clock::time_point now);

    struct Taken
    {
        QByteArray key;
        Clock::time_point when;
    };

    std::chrono::seconds window_;
    std::size_t most_;
    std::deque<Taken> order_;
    struct State
    {
        bool onDisk = false;
        Clock::time_point when;
    };
    QHash<QByteArray, State> taken_;
    std::deque<QByteArray> pending_;
};

} // namespace vorlen::dc09
