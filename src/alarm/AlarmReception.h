#pragma once

#include "AlarmDatagram.h"

namespace vorlen {

// A datagram longer than the receive buffer arrives cut short; it is dropped whole, and so is an
// empty one.
inline bool IsReceivableLength(qint64 length) noexcept
{
    return length > 0 && length <= datagram::maxSize;
}

// What the listener does with one received datagram: recognise it, store the alarm, acknowledge
// it to the sender's port 4000, then wake whoever shows it. An ACK promises that the alarm is
// stored: one that could not be stored gets none, and its sender tries again. One that was stored
// is shown and logged even when its ACK could not be sent.
// `Binding` offers sendToPeer(port, bytes) -> bool; `Store` takes the AlarmBytes and says whether
// it kept them; `Wake` takes nothing.
template <typename Binding, typename Store, typename Wake>
void ReceiveAlarmPacket(QByteArrayView payload, const Binding& binding, Store&& store, Wake&& wake)
{
    if (!IsAlarmDatagram(payload))
        return;
    if (!store(SplitAlarm(payload)))
        return;
    binding.sendToPeer(datagram::port, datagram::ack);
    wake();
}

} // namespace vorlen
