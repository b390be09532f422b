// libFuzzer target: the listener's path for one received datagram, from its bytes to the
// presenter's wake-up, with the store, the sync, the acknowledgement and the wake-up recorded
// instead of carried out.
#include "intake/AlarmDatagram.h"
#include "intake/AlarmReception.h"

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

struct Received
{
    QByteArrayView payload;
    RecordingBinding binding;
};

void receive(QByteArrayView payload, bool stored, bool synced, bool ackGoesThrough)
{
    std::vector<Received> datagrams{{payload, RecordingBinding{ackGoesThrough}}};
    const RecordingBinding& binding = datagrams.front().binding;
    std::vector<QByteArray> kept;
    int syncs = 0;
    int wakes = 0;
    std::vector<vorlen::ButtonBytes> heard;
    if (vorlen::IsReceivableLength(payload.size()))
        vorlen::ReceiveAlarmDatagrams(
            datagrams,
            [&](const vorlen::AlarmBytes& bytes) {
                check(binding.acks == 0 && syncs == 0); // stored before its sync and its ACK
                kept.push_back(bytes.local.toByteArray() + bytes.mensagem.toByteArray());
                return stored;
            },
            [&] {
                check(binding.acks == 0); // on the disk before its ACK
                ++syncs;
                return synced;
            },
            [&] { ++wakes; },
            [&](const Received& datagram, const vorlen::ButtonBytes& button) {
                check(&datagram.binding == &binding && binding.acks == 0); // heard before its ACK
                heard.push_back(button);
            });

    const bool receivable = vorlen::IsReceivableLength(payload.size());
    const bool heartbeat = receivable && vorlen::IsHeartbeatDatagram(payload);
    const bool accepted = receivable && vorlen::IsAlarmDatagram(payload);
    check(!(heartbeat && accepted));
    // A heartbeat is heard and answered whatever the journal does, and never stored nor shown;
    // an alarm is heard as an alarm, before it is stored.
    check(heard.size() == (heartbeat || accepted ? 1u : 0u));
    if (heartbeat) {
        check(binding.acks == 1 && syncs == 0 && wakes == 0 && kept.empty());
        const vorlen::ButtonBytes& button = heard.front();
        check(button.heartbeat);
        check(button.local.data() == payload.data() + 5);
        check(button.local.size() == std::min<qsizetype>(32, payload.size() - 5));
        check(button.intervalSeconds <= vorlen::datagram::maxIntervalSeconds);
        // An interval is told only by plain digits after the whole location field.
        const QByteArrayView rest = payload.sliced(5 + button.local.size());
        if (button.intervalSeconds > 0) {
            check(button.local.size() == 32 && !rest.isEmpty() && rest.size() <= 9);
            for (const char c : rest)
                check(c >= '0' && c <= '9');
            check(rest.toByteArray().toUInt() == button.intervalSeconds);
        }
        return;
    }
    if (accepted)
        check(!heard.front().heartbeat && heard.front().intervalSeconds == 0);
    // Exactly one ACK for an accepted datagram that is on the disk, none for anything else;
    // every accepted one is shown, stored or not.
    check(binding.acks == (accepted && stored && synced ? 1 : 0));
    check(syncs == (accepted && stored ? 1 : 0));
    check(wakes == (accepted ? 1 : 0));
    check(kept.size() == (accepted ? 1u : 0u));
    if (!accepted)
        return;

    // The bytes kept are the datagram's, nothing lost or added; as texts, one character each.
    const QByteArrayView body = payload.sliced(5);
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
        for (const bool synced : {true, false})
            for (const bool ackGoesThrough : {true, false})
                receive(payload, stored, synced, ackGoesThrough);
    return 0;
}
