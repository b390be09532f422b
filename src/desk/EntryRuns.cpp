#include "EntryRuns.h"

namespace vorlen {

namespace {

// The run of the entry's journal that begins last at or before it; end() when none does.
template <typename Runs>
auto runFrom(Runs& runs, const EntryIdentity& entry) -> decltype(runs.begin())
{
    auto run = runs.upper_bound(entry);
    if (run == runs.begin())
        return runs.end();
    --run;
    return run->first.journal == entry.journal ? run : runs.end();
}

} // namespace

bool EntryRuns::insert(const EntryIdentity& entry)
{
    const auto before = runFrom(runs_, entry);
    if (before != runs_.end() && before->second >= entry.sequence)
        return true;
    const auto after = runs_.find({entry.journal, entry.sequence + 1});
    if (before != runs_.end() && before->second + 1 == entry.sequence) {
        // It ends the run before it, and joins it to the one after it, if there is one.
        before->second = after != runs_.end() ? after->second : entry.sequence;
        if (after != runs_.end())
            runs_.erase(after);
        return true;
    }
    if (after != runs_.end()) {
        // It begins the run after it one earlier.
        const quint64 last = after->second;
        runs_.erase(after);
        runs_.emplace(entry, last);
        return true;
    }
    if (runs_.size() >= maxRuns)
        return false;
    runs_.emplace(entry, entry.sequence);
    return true;
}

bool EntryRuns::erase(const EntryIdentity& entry)
{
    const auto run = runFrom(runs_, entry);
    if (run == runs_.end() || run->second < entry.sequence)
        return true;
    const EntryIdentity first = run->first;
    const quint64 last = run->second;
    const bool splits = first.sequence < entry.sequence && entry.sequence < last;
    if (splits && runs_.size() >= maxRuns)
        return false;
    runs_.erase(run);
    if (first.sequence < entry.sequence)
        runs_.emplace(first, entry.sequence - 1);
    if (entry.sequence < last)
        runs_.emplace(EntryIdentity{entry.journal, entry.sequence + 1}, last);
    return true;
}

std::vector<EntryIdentity> EntryRuns::entries() const
{
    std::vector<EntryIdentity> all;
    for (const auto& [first, last] : runs_)
        for (quint64 sequence = first.sequence; sequence <= last; ++sequence)
            all.push_back({first.journal, sequence});
    return all;
}

} // namespace vorlen
