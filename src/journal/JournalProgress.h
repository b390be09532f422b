#pragma once

#include <QtGlobal>

namespace vorlen::journal {

// What the journal's identity and its marks say: whose sequence numbers these are, which comes
// next, and how far the event log and the operator have got.
struct Progress
{
    // 0 until the file names one or a new one is drawn.
    quint64 identity = 0;
    quint64 nextSequence = 1;
    quint64 loggedThrough = 0;
    quint64 shownThrough = 0;
};

} // namespace vorlen::journal
