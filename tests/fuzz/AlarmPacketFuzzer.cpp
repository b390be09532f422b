// libFuzzer target: the listener's path for one received datagram, from its bytes to the
// presenter's wake-up, with the store, the acknowledgement and the wake-up recorded instead of
// carried out.
#include "alarm/AlarmDatagram.h"
#include "alarm/AlarmReception.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct RecordingBinding
{
    bool ackGoesThrough;
    mutable int acks = 0;

    bool sendToPeer(quint16 port, QByteArrayView payload) const
    {
        if (port != vorlen::datagram::port || payload != vorlen::datagram::ack)
            std::abort();
        ++acks;
        return ackGoesThrough;
    }
};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void receive(QByteArrayView payload, bool stored, bool ackGoesThrough)
{
    RecordingBinding binding{ackGoesThrough};
    std::vector<QByteArray> kept;
    int wakes = 0;
    if (vorlen::IsReceivableLength(payload.size()))
        vorlen::ReceiveAlarmPacket(
            payload, binding,
            [&](const vorlen::AlarmBytes& bytes) {
                check(binding.acks == 0); // stored before its ACK
                if (stored)
                    kept.push_back(bytes.local.toByteArray() + bytes.mensagem.toByteArray());
                return stored;
            },
            [&] { ++wakes; });

    const bool accepted =
        vorlen::IsReceivableLength(payload.size()) && vorlen::IsAlarmDatagram(payload);
    // Exactly one ACK for an accepted datagram that was stored, none for anything else; what was
    // stored is shown whether its ACK went out or not.
    check(binding.acks == (accepted && stored ? 1 : 0));
    check(wakes == (accepted && stored ? 1 : 0));
    check(kept.size() == (accepted && stored ? 1u : 0u));
    if (!accepted)
        return;

    // The bytes kept are the datagram's, nothing lost or added; as texts, one character each.
    const QByteArrayView body = payload.sliced(5);
    if (stored)
        check(kept.front() == body);
    const vorlen::Alarm alarm = vorlen::ParseAlarm(payload);
    check(alarm.Local.size() == std::min<qsizetype>(32, body.size()));
    check(alarm.Local.size() + alarm.Mensagem.size() == body.size());
    for (const QString& text : {alarm.Local, alarm.Mensagem})
        for (QChar c : text)
            check(c.unicode() <= 0xFF);
    check((alarm.Local.toLatin1() + alarm.Mensagem.toLatin1()) == body);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView payload(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const bool stored : {true, false})
        for (const bool ackGoesThrough : {true, false})
            receive(payload, stored, ackGoesThrough);
    return 0;
}
