#include "HandedOverAlarms.h"

namespace vorlen {

bool HandedOverAlarms::take(const EntryIdentity& entry, const QDateTime& received)
{
    if (!entries_.insert(entry).second)
        return false;
    byReceived_.emplace(received, entry);
    while (entries_.size() > capacity_) {
        entries_.erase(byReceived_.begin()->second);
        byReceived_.erase(byReceived_.begin());
    }
    return true;
}

void HandedOverAlarms::forgetBefore(const QDateTime& oldest)
{
    while (!byReceived_.empty() && byReceived_.begin()->first < oldest) {
        entries_.erase(byReceived_.begin()->second);
        byReceived_.erase(byReceived_.begin());
    }
}

} // namespace vorlen
