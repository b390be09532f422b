#include "AlarmReceiver.h"

#include "alarm/AlarmReception.h"

namespace vorlen {

AlarmReceiver::AlarmReceiver(QObject* context, AlarmHandOver::Presenter presenter)
    : handOver_(context, std::move(presenter)),
      udpServer_([this](QByteArrayView data, const SocketBinding& binding) {
          UDPReceivePacket(data, binding);
      })
{}

AlarmReceiver::~AlarmReceiver()
{
    // A listener blocked in a hand-over would keep close() waiting for its thread.
    handOver_.close();
    udpServer_.close();
}

void AlarmReceiver::open(quint16 port)
{
    udpServer_.open(port);
}

void AlarmReceiver::startHandOvers()
{
    handOver_.open();
}

void AlarmReceiver::endHandOvers()
{
    handOver_.close();
}

void AlarmReceiver::UDPReceivePacket(QByteArrayView data, const SocketBinding& binding)
{
    ReceiveAlarmPacket(data, binding, [this](const Alarm& alarm) { handOver_.deliver(alarm); });
}

} // namespace vorlen
