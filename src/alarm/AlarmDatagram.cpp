/*
 * Recognises, splits and builds alarm datagrams: a tag, a location field padded with spaces, then
 * the message as the rest. ParseAlarm slices without checking tag or length, so a payload has to
 * pass IsAlarmDatagram first.
 */
#include "AlarmDatagram.h"

namespace vorlen {

bool IsAlarmDatagram(QByteArrayView payload) noexcept
{
    return payload.size() >= datagram::tag.size() &&
           payload.first(datagram::tag.size()) == datagram::tag;
}

Alarm ParseAlarm(QByteArrayView payload)
{
    const QByteArrayView body = payload.sliced(datagram::localOffset);
    // A body shorter than the location field is all location and leaves the message empty.
    const qsizetype localLength = std::min(body.size(), datagram::localSize);
    // fromLatin1 maps each byte to the character of the same code, NUL included.
    return Alarm{QString::fromLatin1(body.first(localLength)),
                 QString::fromLatin1(body.sliced(localLength))};
}

QByteArray MakeAlarmDatagram(QByteArrayView location, QByteArrayView message)
{
    QByteArray bytes;
    bytes.reserve(datagram::messageOffset + message.size());
    bytes.append(datagram::tag);
    bytes.append(location);
    if (location.size() < datagram::localSize)
        bytes.append(datagram::localSize - location.size(), ' ');
    bytes.append(message);
    return bytes;
}

} // namespace vorlen
