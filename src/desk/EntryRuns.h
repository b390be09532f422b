#pragma once

#include "site/SiteAlarm.h"

#include <cstddef>
#include <map>
#include <vector>

namespace vorlen {

// A set of the site's entries, kept as runs of consecutive numbers of each journal: the alarms of
// a flood that nobody attends take one run per desk that received them, broken only where a desk
// numbered an entry of its own (its start, a button lost), instead of room for every alarm. It
// keeps at most maxRuns runs: an entry that would begin one more is not kept, and an entry whose
// removal would split a run into one too many stays.
class EntryRuns
{
public:
    static constexpr std::size_t maxRuns = 10000;

    // False when the entry is not kept: it would begin a run past maxRuns.
    bool insert(const EntryIdentity& entry);
    // False when the entry stays: taking it out would split its run past maxRuns.
    bool erase(const EntryIdentity& entry);
    bool empty() const noexcept { return runs_.empty(); }
    void clear() noexcept { runs_.clear(); }
    // Every entry, by journal and number.
    std::vector<EntryIdentity> entries() const;

private:
    // Each run's first entry, and the number of its last one.
    std::map<EntryIdentity, quint64> runs_;
};

} // namespace vorlen
