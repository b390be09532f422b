#pragma once

#include "AlarmDatagram.h"

namespace vorlen {

// A datagram longer than the receive buffer arrives cut short; it is dropped whole, and so is an
// empty one.
inline bool IsReceivableLength(qint64 length) noexcept
{
    return length > 0 && length <= datagram::maxSize;
}

// What the listener does with one received datagram: recognise it, acknowledge it to the
// sender's port 4000, then hand the alarm over. An alarm whose acknowledgement could not be sent
// is not handed over. `Binding` offers sendToPeer(port, bytes) -> bool; `HandOver` takes an Alarm.
template <typename Binding, typename HandOver>
void ReceiveAlarmPacket(QByteArrayView payload, const Binding& binding, HandOver&& handOver)
{
    if (!IsAlarmDatagram(payload))
        return;
    if (!binding.sendToPeer(datagram::port, datagram::ack))
        return;
    handOver(ParseAlarm(payload));
}

} // namespace vorlen
