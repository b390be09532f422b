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

// How an intake answers what it read: not at all, at once (whatever the journal does), or once
// what it stored is on the disk.
enum class Reply
{
    None,
    Now,
    OnceOnDisk
};

// What an intake did with one item it read: how it answers it, whether it stored something in
// the journal for it, and whether that is an alarm to show.
struct Taking
{
    Reply reply = Reply::None;
    bool stored = false;
    bool toShow = false;
};

// The journal's promise, as every intake keeps it for what it read in one go: each item is taken
// (stored in the journal, or not), then one sync makes what was stored durable, then the items
// are answered (those that wait for the disk only when the sync went through), then whoever shows
// the alarms is woken once. `Take` takes an item and returns its Taking; `Sync` says whether what
// was stored is on the disk; `Answer` takes an item to answer now; `Wake` takes nothing. At most
// `most` items are taken. Returns whether what was stored is on the disk (true when nothing was).
template <std::size_t most, typename Items, typename Take, typename Sync, typename Answer,
          typename Wake>
bool TakeIn(const Items& items, Take&& take, Sync&& sync, Answer&& answer, Wake&& wake)
{
    std::array<Reply, most> replies{};
    bool anyStored = false;
    bool anyToShow = false;
    std::size_t index = 0;
    for (const auto& item : items) {
        if (index == most)
            break;
        const Taking taking = take(item);
        replies[index++] = taking.reply;
        anyStored = anyStored || taking.stored;
        anyToShow = anyToShow || taking.toShow;
    }
    const bool onDisk = !anyStored || sync();
    index = 0;
    for (const auto& item : items) {
        if (index == most)
            break;
        const Reply reply = replies[index++];
        if (reply == Reply::Now || (reply == Reply::OnceOnDisk && anyStored && onDisk))
            answer(item);
    }
    if (anyToShow)
        wake();
    return onDisk;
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
    TakeIn<maxDatagramsAtOnce>(
        datagrams,
        [&](const auto& datagram) {
            Taking taking;
            if (IsAlarmDatagram(datagram.payload)) {
                hear(datagram, HeardButton(datagram.payload));
                taking.stored = store(SplitAlarm(datagram.payload));
                taking.reply = taking.stored ? Reply::OnceOnDisk : Reply::None;
                taking.toShow = true;
            } else if (IsHeartbeatDatagram(datagram.payload)) {
                hear(datagram, HeardButton(datagram.payload));
                taking.reply = Reply::Now;
            }
            return taking;
        },
        sync,
        [](const auto& datagram) { datagram.binding.sendToPeer(datagram::port, datagram::ack); },
        wake);
}

} // namespace vorlen
