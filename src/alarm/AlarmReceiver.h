#pragma once

#include "alarm/AlarmDatagram.h"
#include "alarm/AlarmHandOver.h"
#include "alarm/UdpServer.h"

#include <memory>

class QObject;

namespace vorlen {

// The alarm intake: the UDP listener with its thread, which acknowledges every alarm datagram,
// and the hand-over that carries each acknowledged alarm to the presenter on the UI thread. It
// is no widget: its thread lives exactly as long as this object, whatever the windows do.
//
// Hand-overs wait until startHandOvers() (the message loop runs and the alarm window has had
// its first paint); after endHandOvers() every pending and later hand-over is given up at once.
class AlarmReceiver
{
public:
    // The presenter runs on the thread of `context`, one alarm at a time, in order of arrival.
    AlarmReceiver(QObject* context, AlarmHandOver::Presenter presenter);
    // Gives up pending hand-overs, then closes the listener and waits for its thread.
    ~AlarmReceiver();

    AlarmReceiver(const AlarmReceiver&) = delete;
    AlarmReceiver& operator=(const AlarmReceiver&) = delete;

    // Opens the listener on `port` (0: a free port, for tests). Throws vorlen::Error when it
    // cannot; nothing stays open then.
    void open(quint16 port = datagram::port);

    void startHandOvers();
    void endHandOvers();

    const UdpServer& listener() const noexcept { return udpServer_; }

private:
    void UDPReceivePacket(QByteArrayView data, const SocketBinding& binding);

    AlarmHandOver handOver_;
    // Declared after the hand-over so that it goes first: the thread that delivers is gone
    // before what it delivers to.
    UdpServer udpServer_;
};

} // namespace vorlen
