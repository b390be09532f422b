#include "AlarmDatagram.h"

namespace vorlen {

bool IsAlarmDatagram(QByteArrayView payload) noexcept
{
    return payload.size() >= datagram::tag.size() &&
           payload.first(datagram::tag.size()) == datagram::tag;
}

AlarmBytes SplitAlarm(QByteArrayView payload) noexcept
{
    const QByteArrayView body = payload.sliced(datagram::localOffset);
    const qsizetype localLength = std::min(body.size(), datagram::localSize);
    return AlarmBytes{body.first(localLength), body.sliced(localLength)};
}

Alarm ParseAlarm(QByteArrayView payload)
{
    const AlarmBytes bytes = SplitAlarm(payload);
    // fromLatin1 maps each byte to the character of the same code, NUL included.
    return Alarm{QString::fromLatin1(bytes.local), QString::fromLatin1(bytes.mensagem)};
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
