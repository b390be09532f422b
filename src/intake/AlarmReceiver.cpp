#include "AlarmReceiver.h"

#include "common/Clock.h"
#include "intake/AlarmReception.h"
#include "journal/Journal.h"

namespace vorlen {

AlarmReceiver::AlarmReceiver(Journal& journal, QObject* context, Presenter presenter)
    : journal_(journal), presenter_(std::move(presenter)),
      udpServer_(
          [this](std::span<const ReceivedDatagram> datagrams) { UDPReceivePacket(datagrams); })
{
    relay_.moveToThread(context->thread());
}

AlarmReceiver::~AlarmReceiver()
{
    close();
}

void AlarmReceiver::close() noexcept
{
    state_ = State::Closed;
    udpServer_.close();
}

void AlarmReceiver::open(quint16 port)
{
    journal_.open();
    udpServer_.open(port);
}

void AlarmReceiver::UDPReceivePacket(std::span<const ReceivedDatagram> datagrams)
{
    ReceiveAlarmDatagrams(
        datagrams,
        [this](const AlarmBytes& bytes) {
            return journal_.appendAlarm(Clock::now(), bytes.local, bytes.mensagem);
        },
        [this] { return journal_.sync(); }, [this] { wake(); },
        [this](const ReceivedDatagram& datagram, const ButtonBytes& button) {
            if (hearing_)
                hearing_(ButtonHeard{ButtonName(button.local), datagram.binding.peerAddress(),
                                     button.intervalSeconds, button.heartbeat});
        });
}

bool AlarmReceiver::receive(QByteArrayView local, QByteArrayView mensagem)
{
    const bool stored = journal_.appendAlarm(Clock::now(), local, mensagem) && journal_.sync();
    wake();
    return stored;
}

void AlarmReceiver::wake()
{
    presentation_.request();
}

void AlarmReceiver::startHandOvers()
{
    State expected = State::NotYetOpen;
    if (state_.compare_exchange_strong(expected, State::Open)) {
        // Alarms that came during the start, or that a crash kept from the operator, are shown
        // now.
        presentation_.request();
    }
}

void AlarmReceiver::endHandOvers()
{
    state_ = State::Closed;
}

void AlarmReceiver::presentWaiting()
{
    if (state_ != State::Open)
        return;
    const std::vector<JournalEntry> entries = journal_.unshownAlarms();
    if (entries.empty())
        return;
    std::vector<ReceivedAlarm> alarms;
    alarms.reserve(entries.size());
    for (const JournalEntry& entry : entries)
        alarms.push_back(
            {Alarm{QString::fromLatin1(entry.local), QString::fromLatin1(entry.mensagem)},
             entry.received, journal_.identity(), entry.sequence, QString()});
    try {
        presenter_(alarms);
    } catch (...) {
        // A failing presentation ends the handling of these alarms only: they were acknowledged
        // and are in the journal, which the event log still writes.
    }
    journal_.markShown(entries.back().sequence);
}

} // namespace vorlen
