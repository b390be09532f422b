#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

namespace vorlen {

// The two texts of one alarm datagram. Every character is one byte of the datagram
// (U+0000..U+00FF); nothing is trimmed and NUL characters are kept.
struct Alarm
{
    QString Local;
    QString Mensagem;

    friend bool operator==(const Alarm&, const Alarm&) = default;
};

// An alarm as the receiver took it in: its texts and the local time of its receipt.
struct ReceivedAlarm
{
    Alarm alarm;
    QDateTime received;
    // The journal that keeps it and its number there: how the site's desks know it (0 where no
    // journal keeps it).
    quint64 journal = 0;
    quint64 sequence = 0;
    // The desk of the site that received it, when it was another desk; empty for this desk's own.
    QString receivedBy;
};

// The location and message of an alarm datagram as its bytes, before they become texts.
struct AlarmBytes
{
    QByteArrayView local;
    QByteArrayView mensagem;
};

// What a datagram tells about the button that sent it: its location as the bytes of the
// location field, the interval in seconds it promised between heartbeats (0 when it said none),
// and whether it was a heartbeat, which puts a button under supervision, or an alarm, which only
// counts as hearing a button already supervised.
struct ButtonBytes
{
    QByteArrayView local;
    quint32 intervalSeconds = 0;
    bool heartbeat = false;
};

namespace datagram {
inline constexpr QByteArrayView tag{"PANIC"};
// A heartbeat: the same layout as an alarm, the location then the interval as ASCII digits.
inline constexpr QByteArrayView heartbeatTag{"ALIVE"};
// The longest interval a button may promise: a day. Anything else counts as none given.
inline constexpr quint32 maxIntervalSeconds = 86400;
inline constexpr qsizetype localOffset = 5;
inline constexpr qsizetype localSize = 32;
inline constexpr qsizetype messageOffset = localOffset + localSize;
inline constexpr qsizetype maxSize = 8192;
inline constexpr QByteArrayView ack{"ACK"};
inline constexpr quint16 port = 4000;
} // namespace datagram

bool IsAlarmDatagram(QByteArrayView payload) noexcept;
bool IsHeartbeatDatagram(QByteArrayView payload) noexcept;

// Only for payloads that IsAlarmDatagram or IsHeartbeatDatagram accepted.
ButtonBytes HeardButton(QByteArrayView payload) noexcept;
// The interval field of a heartbeat: 1 to maxIntervalSeconds in plain digits, or 0.
quint32 ParseInterval(QByteArrayView digits) noexcept;

// Only for payloads that IsAlarmDatagram accepted.
Alarm ParseAlarm(QByteArrayView payload);
AlarmBytes SplitAlarm(QByteArrayView payload) noexcept;

// The reverse of ParseAlarm, for senders: the location padded with spaces to its 32 bytes.
// The caller checks that the location fits and that the texts are ISO 8859-1.
QByteArray MakeAlarmDatagram(QByteArrayView location, QByteArrayView message);
// A heartbeat as a button sends it; no interval digits when `intervalSeconds` is 0.
QByteArray MakeHeartbeatDatagram(QByteArrayView location, quint32 intervalSeconds);

} // namespace vorlen
