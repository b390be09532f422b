#pragma once

#include "site/SiteAlarm.h"

#include <QDateTime>
#include <cstddef>
#include <map>
#include <set>

namespace vorlen {

// The site's alarms that the feed has handed over lately, by their identity, so that a read of
// the missed alarms (a desk's first read, and the first after the log's numbers started again)
// does not hand one over twice. Only alarms received within the missed-alarms window come back
// in such a read, so older ones are forgotten; and never more than `capacity` are kept, those
// received first forgotten first.
class HandedOverAlarms
{
public:
    static constexpr std::size_t defaultCapacity = 10000;

    explicit HandedOverAlarms(std::size_t capacity = defaultCapacity) : capacity_(capacity) {}

    // True when the alarm was not handed over yet: it counts as handed over from now on.
    bool take(const EntryIdentity& entry, const QDateTime& received);
    // Forgets the alarms received before `oldest`.
    void forgetBefore(const QDateTime& oldest);
    std::size_t size() const noexcept { return entries_.size(); }

private:
    std::size_t capacity_;
    std::set<EntryIdentity> entries_;
    std::multimap<QDateTime, EntryIdentity> byReceived_;
};

} // namespace vorlen
