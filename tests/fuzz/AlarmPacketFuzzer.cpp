// libFuzzer target: the listener's path for one received datagram, from its bytes to the
// hand-over, with the acknowledgement and the hand-over recorded instead of sent.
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

void receive(QByteArrayView payload, bool ackGoesThrough)
{
    RecordingBinding binding{ackGoesThrough};
    std::vector<vorlen::Alarm> handedOver;
    if (vorlen::IsReceivableLength(payload.size()))
        vorlen::ReceiveAlarmPacket(payload, binding,
                                   [&](const vorlen::Alarm& alarm) { handedOver.push_back(alarm); });

    const bool accepted =
        vorlen::IsReceivableLength(payload.size()) && vorlen::IsAlarmDatagram(payload);
    // Exactly one ACK for an accepted datagram, none for anything else; an alarm whose ACK could
    // not be sent is not handed over.
    check(binding.acks == (accepted ? 1 : 0));
    check(handedOver.size() == (accepted && ackGoesThrough ? 1u : 0u));
    if (handedOver.empty())
        return;

    // The texts are the datagram's bytes, one character each, nothing lost or added.
    const vorlen::Alarm& alarm = handedOver.front();
    const QByteArrayView body = payload.sliced(5);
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
    receive(payload, true);
    receive(payload, false);
    return 0;
}
