#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <chrono>
#include <optional>

namespace vorlen::test {

// A sender of DC-09 frames on this host's loopback, over TCP or UDP, and the answers it gets.
class FrameSocket
{
public:
    static FrameSocket tcp(quint16 port);
    static FrameSocket udp(quint16 port);
    ~FrameSocket();
    FrameSocket(FrameSocket&& other) noexcept;
    FrameSocket& operator=(FrameSocket&&) = delete;

    bool isOpen() const noexcept { return fd_ >= 0; }
    void send(QByteArrayView bytes);
    // Ends the sending side of a connection: the receiver reads its end.
    void endSending();
    // The next answer, CR included; nothing when none came within the time.
    std::optional<QByteArray> next(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Whether the receiver closed the connection within the time (answers before are passed over).
    bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    FrameSocket(int fd, quint16 port) : fd_(fd), port_(port) {}
    // Reads what comes within the time; false when the peer closed or nothing came.
    bool readMore(std::chrono::milliseconds timeout, bool& closed);

    int fd_ = -1;
    quint16 port_ = 0;
    QByteArray pending_;
};

} // namespace vorlen::test
