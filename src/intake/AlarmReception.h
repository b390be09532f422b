#pragma once

#include "AlarmDatagram.h"

#include <array>
#include <cstddef>

namespace vorlen {

// The datagrams that the listener reads from the socket in one go at the most: a burst is taken
// in and acknowledged in steps of this many, each with one sync of the journal.
inline constexpr std::size_t maxDatagramsAtOnce = 64;

// A datagram longer than the receive buffer arrives cut short; it is dropped whole, and so is an
// empty one.
inline bool IsReceivableLength(qint64 length) noexcept
{
    return length > 0 && length <= datagram::maxSize;
}

// What the listener does with the datagrams it read from the socket in one go: recognise each,
// store the alarms in the journal, make them durable with one sync, acknowledge each alarm that
// is on the disk to its sender's port 4000, then wake whoever shows them. An ACK promises that
// the alarm is stored: one that could not be stored (a full disk) gets none, and its sender
// tries again; it is shown all the same. One that was stored is shown and logged even when its
// ACK could not be sent.
//
// A heartbeat is acknowledged at once, whatever the journal does: it promises nothing but that
// the desk hears the button, and it is never stored nor shown. Every heartbeat and every alarm is
// handed to `hear` first, which tells the supervision that the button was heard.
//
// `Datagrams` is a range of items with `payload` and `binding`, which offers
// sendToPeer(port, bytes) -> bool; `Store` takes the AlarmBytes and says whether they are in the
// journal's file; `Sync` makes what was stored durable and says whether it could; `Wake` takes
// nothing; `Hear` takes the datagram's item and its ButtonBytes.
template <typename Datagrams, typename Store, typename Sync, typename Wake, typename Hear>
void ReceiveAlarmDatagrams(const Datagrams& datagrams, Store&& store, Sync&& sync, Wake&& wake,
                           Hear&& hear)
{
    constexpr std::size_t most = maxDatagramsAtOnce;
    std::array<bool, most> stored{};
    std::array<bool, most> heartbeat{};
    bool anyAlarm = false;
    bool anyStored = false;
    std::size_t index = 0;
    for (const auto& datagram : datagrams) {
        if (index == most)
            break;
        if (IsAlarmDatagram(datagram.payload)) {
            anyAlarm = true;
            hear(datagram, HeardButton(datagram.payload));
            stored[index] = store(SplitAlarm(datagram.payload));
            anyStored = anyStored || stored[index];
        } else if (IsHeartbeatDatagram(datagram.payload)) {
            heartbeat[index] = true;
            hear(datagram, HeardButton(datagram.payload));
        }
        ++index;
    }
    if (anyStored && !sync())
        anyStored = false;
    index = 0;
    for (const auto& datagram : datagrams) {
        if (index == most)
            break;
        if ((anyStored && stored[index]) || heartbeat[index])
            datagram.binding.sendToPeer(datagram::port, datagram::ack);
        ++index;
    }
    if (anyAlarm)
        wake();
}

} // namespace vorlen
