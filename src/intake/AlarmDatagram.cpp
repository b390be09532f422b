#include "AlarmDatagram.h"

namespace vorlen {

bool IsAlarmDatagram(QByteArrayView payload) noexcept
{
    return payload.size() >= datagram::tag.size() &&
           payload.first(datagram::tag.size()) == datagram::tag;
}

bool IsHeartbeatDatagram(QByteArrayView payload) noexcept
{
    return payload.size() >= datagram::heartbeatTag.size() &&
           payload.first(datagram::heartbeatTag.size()) == datagram::heartbeatTag;
}

quint32 ParseInterval(QByteArrayView digits) noexcept
{
    // Ten digits are past the longest interval already; more could overflow.
    if (digits.isEmpty() || digits.size() > 9)
        return 0;
    quint32 seconds = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        seconds = seconds * 10 + static_cast<quint32>(c - '0');
    }
    return seconds <= datagram::maxIntervalSeconds ? seconds : 0;
}

ButtonBytes HeardButton(QByteArrayView payload) noexcept
{
    const AlarmBytes bytes = SplitAlarm(payload);
    if (!IsHeartbeatDatagram(payload))
        return ButtonBytes{bytes.local, 0, false};
    return ButtonBytes{bytes.local, ParseInterval(bytes.mensagem), true};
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

QByteArray MakeHeartbeatDatagram(QByteArrayView location, quint32 intervalSeconds)
{
    QByteArray bytes = MakeAlarmDatagram(location, {});
    bytes.replace(0, datagram::heartbeatTag.size(), datagram::heartbeatTag.toByteArray());
    if (intervalSeconds > 0)
        bytes.append(QByteArray::number(intervalSeconds));
    return bytes;
}

} // namespace vorlen
