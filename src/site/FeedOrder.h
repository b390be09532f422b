#pragma once

#include <QDateTime>
#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <vector>

namespace vorlen {

// How far a desk has read one of the feed's tables, whose rows the server numbers in the order
// their transactions took the numbers, not in the order they are committed: the highest number
// read, and the numbers below it not seen yet (gaps), each since when. A gap is a transaction of
// another desk still under way, or one undone; it is read again for a while (the gap lifetime),
// then forgotten.
//
// Bounded: a jump of more than largestGap numbers leaves no gaps (no transaction under way takes
// so many; a restarted identity or a bulk load does), and at most maxGaps are kept, the lowest
// numbers forgotten first.
class FeedOrder
{
public:
    static constexpr qint64 largestGap = 10000;
    static constexpr std::size_t maxGaps = 10000;

    // Numbers first to last, both included.
    struct Range
    {
        qint64 first = 0;
        qint64 last = 0;

        friend bool operator==(const Range&, const Range&) = default;
    };

    explicit FeedOrder(std::chrono::seconds gapLifetime) : gapLifetime_(gapLifetime) {}

    qint64 last() const noexcept { return last_; }
    std::size_t gapCount() const noexcept { return gaps_.size(); }
    bool isGap(qint64 number) const { return gaps_.count(number) > 0; }

    // Starts reading after `last`, forgetting what was read before. The numbers below it, down
    // to largestGap below, that are not in `present` (the numbers found there, ascending) may
    // belong to transactions still under way: gaps since `now`.
    void startAfter(qint64 last, const std::vector<qint64>& present, const QDateTime& now);
    // The lowest number whose row startAfter() wants to know of.
    static qint64 lowestAfterStart(qint64 last) { return std::max<qint64>(last - largestGap, 0); }

    // A row is read: true when it is new to the desk (above the last number, or a gap's), and
    // then it counts as read. The numbers that it jumps over become gaps since `now`.
    bool read(qint64 number, const QDateTime& now);

    // Forgets the gaps older than the gap lifetime.
    void expire(const QDateTime& now);

    // Ranges that hold every gap, at most `count` of them (count > 0), lowest first: each run of
    // consecutive gaps, and where there are more runs than that, neighbouring runs merged across
    // the shortest distances (the rows between them are read and are no gaps).
    std::vector<Range> gapRanges(std::size_t count) const;

private:
    void addGaps(qint64 from, qint64 upto, const QDateTime& now);

    std::chrono::seconds gapLifetime_;
    qint64 last_ = 0;
    std::map<qint64, QDateTime> gaps_;
};

} // namespace vorlen
