#pragma once

#include "common/CoalescedCall.h"
#include "intake/AlarmDatagram.h"
#include "intake/ButtonHeard.h"
#include "intake/UdpServer.h"

#include <QObject>
#include <atomic>
#include <functional>
#include <vector>

namespace vorlen {

class Journal;

// The alarm intake. The listener thread stores the alarm datagrams it reads in one go in the
// journal, syncs it once, sends their ACKs and goes straight back to the socket: it never waits
// for the window or the server. The UI thread then takes every alarm waiting at that moment in
// one step, in order of arrival, and hands them to the presenter; they count as shown once it has
// returned. An alarm that the journal could not keep on disk is shown too, without an ACK. The
// receiver is no widget: its thread lives exactly as long as this object, whatever the windows
// do.
//
// Alarms are presented only after startHandOvers() (the message loop runs and the alarm window
// has had its first paint); after endHandOvers() none is presented any more, and whatever came
// meanwhile waits in the journal for the next start.
class AlarmReceiver
{
public:
    using Presenter = std::function<void(const std::vector<ReceivedAlarm>&)>;
    // Told on the listener's thread of every button heard (a heartbeat or an alarm).
    using Hearing = std::function<void(const ButtonHeard&)>;

    // The presenter runs on the thread of `context`.
    AlarmReceiver(Journal& journal, QObject* context, Presenter presenter);
    // Closes the listener and waits for its thread; nothing is presented any more.
    ~AlarmReceiver();
    // Closes the listener now, so that the port is free; nothing is presented any more.
    void close() noexcept;

    AlarmReceiver(const AlarmReceiver&) = delete;
    AlarmReceiver& operator=(const AlarmReceiver&) = delete;

    // Opens the journal, then the listener on `port` (0: a free port, for tests). Throws
    // vorlen::Error when either cannot; nothing stays open then.
    void open(quint16 port = datagram::port);
    // Before open(): who is told of the buttons heard; nobody by default.
    void setHearing(Hearing hearing) { hearing_ = std::move(hearing); }

    // Takes an alarm in as the listener does with a datagram's texts, from any thread; it is
    // shown either way. False when it could not be stored on disk (it would get no ACK).
    bool receive(QByteArrayView local, QByteArrayView mensagem);

    // Alarms that another intake stored in the journal are shown as this one's; from any thread.
    void presentStored() { wake(); }

    void startHandOvers();
    void endHandOvers();

    const UdpServer& listener() const noexcept { return udpServer_; }

private:
    void UDPReceivePacket(std::span<const ReceivedDatagram> datagrams);
    void wake();
    void presentWaiting();

    enum class State
    {
        NotYetOpen,
        Open,
        Closed
    };

    Journal& journal_;
    Presenter presenter_;
    Hearing hearing_;
    // Queued calls go through this object, so that none runs once the receiver is gone.
    QObject relay_;
    // One presentation for whatever arrives until the UI thread gets to it.
    CoalescedCall presentation_{relay_, [this] {
                                    presentWaiting();
                                }};
    std::atomic<State> state_{State::NotYetOpen};
    UdpServer udpServer_;
};

} // namespace vorlen
