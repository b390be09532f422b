#include "FeedOrder.h"

#include <algorithm>
#include <numeric>

namespace vorlen {

void FeedOrder::startAfter(qint64 last, const std::vector<qint64>& present, const QDateTime& now)
{
    gaps_.clear();
    last_ = std::max<qint64>(last, 0);
    qint64 expected = lowestAfterStart(last_) + 1;
    for (const qint64 number : present) {
        if (number < expected || number > last_)
            continue;
        addGaps(expected, number - 1, now);
        expected = number + 1;
    }
    addGaps(expected, last_ - 1, now);
}

bool FeedOrder::read(qint64 number, const QDateTime& now)
{
    if (number > last_) {
        if (number - last_ <= largestGap)
            addGaps(last_ + 1, number - 1, now);
        last_ = number;
        return true;
    }
    return gaps_.erase(number) > 0;
}

void FeedOrder::addGaps(qint64 from, qint64 upto, const QDateTime& now)
{
    // Each in turn goes in at the top, where the map adds it at no cost.
    for (qint64 number = from; number <= upto; ++number)
        gaps_.emplace_hint(gaps_.end(), number, now);
    while (gaps_.size() > maxGaps)
        gaps_.erase(gaps_.begin());
}

void FeedOrder::expire(const QDateTime& now)
{
    const QDateTime oldest = now.addSecs(-gapLifetime_.count());
    std::erase_if(gaps_, [&](const auto& gap) { return gap.second < oldest; });
}

std::vector<FeedOrder::Range> FeedOrder::gapRanges(std::size_t count) const
{
    std::vector<Range> runs;
    for (const auto& [number, since] : gaps_) {
        if (!runs.empty() && runs.back().last + 1 == number)
            runs.back().last = number;
        else
            runs.push_back({number, number});
    }
    if (count == 0 || runs.size() <= count)
        return runs;
    // The runs - count shortest distances between neighbours are bridged (the earlier of equal
    // ones first), so that what is read besides the gaps stays as small as it can.
    std::vector<std::size_t> distances(runs.size() - 1);
    std::iota(distances.begin(), distances.end(), std::size_t{0});
    const auto distance = [&](std::size_t i) {
        return runs[i + 1].first - runs[i].last;
    };
    const std::size_t bridged = runs.size() - count;
    std::nth_element(distances.begin(), distances.begin() + static_cast<std::ptrdiff_t>(bridged),
                     distances.end(), [&](std::size_t a, std::size_t b) {
                         return distance(a) != distance(b) ? distance(a) < distance(b) : a < b;
                     });
    std::vector<bool> bridge(runs.size() - 1, false);
    for (std::size_t i = 0; i < bridged; ++i)
        bridge[distances[i]] = true;
    std::vector<Range> ranges{runs.front()};
    for (std::size_t i = 1; i < runs.size(); ++i) {
        if (bridge[i - 1])
            ranges.back().last = runs[i].last;
        else
            ranges.push_back(runs[i]);
    }
    return ranges;
}

} // namespace vorlen
