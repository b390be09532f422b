#pragma once

#include "intake/AlarmReception.h"

#include <QByteArrayView>
#include <QString>
#include <atomic>
#include <functional>
#include <netinet/in.h>
#include <span>
#include <thread>

namespace vorlen {

// The socket that received a datagram, with the sender's address: what a packet handler needs
// to answer the sender.
class SocketBinding
{
public:
    SocketBinding(int socket, const sockaddr_in& peer) : socket_(socket), peer_(peer) {}

    // Sends from the listening socket to the sender's address on the given port. Returns false
    // when the system refused to send.
    bool sendToPeer(quint16 port, QByteArrayView payload) const noexcept;
    // The sender's IPv4 address, dotted.
    QString peerAddress() const;

private:
    int socket_;
    sockaddr_in peer_;
};

// One received datagram and the socket it came in on.
struct ReceivedDatagram
{
    QByteArrayView payload;
    SocketBinding binding;
};

// One IPv4 UDP socket and one thread that receives on it. The datagrams waiting on the socket
// are read in one go (as many as batchSize) and handed to the handler together on the listener
// thread; the next ones are read only after the handler has returned, so the handler must not
// wait for anything it does not need. The thread sleeps in poll() until a datagram comes or
// close() wakes it: nothing runs while no datagram arrives.
class UdpServer
{
public:
    using PacketHandler = std::function<void(std::span<const ReceivedDatagram> datagrams)>;

    static constexpr int bufferSize = 8192;
    static constexpr std::size_t batchSize = maxDatagramsAtOnce;
    // Asked of the system for the socket's receive queue, so that a burst of alarms waits there
    // instead of being dropped (the system caps it at net.core.rmem_max).
    static constexpr int receiveQueueBytes = 8 << 20;

    explicit UdpServer(PacketHandler handler);
    ~UdpServer();

    UdpServer(const UdpServer&) = delete;
    UdpServer& operator=(const UdpServer&) = delete;

    // Resolves the local address, binds and starts the listener thread. Throws vorlen::Error
    // with the socket's error message; nothing stays open after a failure.
    void open(quint16 port);

    // Stops the thread and closes the socket; waits for the thread to end.
    void close() noexcept;

    bool isListening() const noexcept { return socket_ >= 0; }
    // The address the socket is bound to, "" for all local addresses.
    const QString& localAddress() const noexcept { return localAddress_; }
    // The port it is bound to (the one the system chose, when opened on port 0).
    quint16 localPort() const noexcept { return localPort_; }
    // The receive queue the system granted, in bytes.
    int receiveQueueSize() const noexcept;

    // The address to bind: the host's first IPv4 address, or "" for all addresses (where that
    // address is loopback, where the name does not resolve, or where the resolver cannot answer,
    // which it says on standard error).
    static QString resolveLocalAddress();

private:
    void run() noexcept;

    PacketHandler handler_;
    int socket_ = -1;
    int wakeup_ = -1; // eventfd that makes close() take effect without waiting for the poll
    std::atomic<bool> stopRequested_{false};
    std::thread thread_;
    QString localAddress_;
    quint16 localPort_ = 0;
};

} // namespace vorlen
