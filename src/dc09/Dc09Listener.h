#pragma once

#include <QByteArrayView>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vorlen {

// The DC-09 port, on UDP and on TCP, and one thread that serves both with epoll: whatever every
// sender has sent is read as it comes, cut into frames at their CR, and the frames read in one
// go are handed to the handler together; what the handler answers goes back the way the frame
// came (over its connection, or to the datagram's address and port). Nothing a sender does can
// hold the thread: every socket is non-blocking, a connection's buffer holds at most two frames
// of the longest kind, at most maxConnections are open at once and maxPerAddress from one
// address (a new one beyond is closed at once), a connection that says nothing for a minute, or
// leaves a frame unfinished for half a minute (Timeouts), is closed, and one whose answers the
// peer does not take is closed too.
class Dc09Listener
{
public:
    static constexpr std::size_t maxConnections = 512;
    // So that one host cannot take every connection; half of them, since the panels behind one
    // router, or a manufacturer's relay, all come from one address.
    static constexpr std::size_t maxPerAddress = 256;

    // How long a connection may stay silent, and leave a frame unfinished.
    struct Timeouts
    {
        std::chrono::milliseconds idle{60 * 1000};
        std::chrono::milliseconds unfinishedFrame{30 * 1000};
    };
    // Frames handed over in one go at the most, and from one connection.
    static constexpr std::size_t maxFramesAtOnce = 256;
    static constexpr std::size_t maxFramesPerConnection = 16;

    class Connection;

    // Where a frame came from, and the way back.
    class Peer
    {
    public:
        Peer(int socket, const sockaddr_in& address, Connection* connection)
            : socket_(socket), address_(address), connection_(connection)
        {}
        // Sends the answer; false when it did not all go (the connection is then closed).
        bool send(QByteArrayView answer) const noexcept;
        // The sender's IPv4 address, dotted.
        QString address() const;
        bool isStream() const noexcept { return connection_ != nullptr; }

    private:
        int socket_;
        sockaddr_in address_;
        Connection* connection_;
    };

    struct Received
    {
        // The frame up to its CR, which is not part of it.
        QByteArrayView frame;
        Peer peer;
    };
    using Handler = std::function<void(std::span<const Received> frames)>;

    explicit Dc09Listener(Handler handler);
    Dc09Listener(Handler handler, Timeouts timeouts);
    ~Dc09Listener();
    Dc09Listener(const Dc09Listener&) = delete;
    Dc09Listener& operator=(const Dc09Listener&) = delete;

    // Binds UDP and TCP on `port` of `address` ("" for every address; port 0: a free one, the
    // same on both) and starts the thread. Throws vorlen::Error; nothing stays open then.
    void open(const QString& address, quint16 port);
    // Stops the thread and closes every socket; waits for the thread to end.
    void close() noexcept;

    bool isListening() const noexcept { return udp_ >= 0; }
    quint16 localPort() const noexcept { return port_; }
    // The TCP connections open now.
    std::size_t connectionCount() const noexcept { return connectionCount_; }

private:
    struct Turn;

    void run() noexcept;
    int waitMilliseconds(bool pending) const;
    void readDatagrams(Turn& turn);
    void acceptConnections();
    std::size_t connectionsFrom(const sockaddr_in& peer) const;
    void readConnection(Connection& connection);
    void takeFrames(Connection& connection, Turn& turn);
    void endTurn(Turn& turn);
    void closeConnection(int fd);
    void closeExpired();

    Handler handler_;
    Timeouts timeouts_;
    int udp_ = -1;
    int tcp_ = -1;
    int epoll_ = -1;
    int wakeup_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopRequested_{false};
    std::atomic<std::size_t> connectionCount_{0};
    std::unordered_map<int, std::unique_ptr<Connection>> connections_;
    // Room for the datagrams read in one go, for the thread's life.
    std::vector<std::vector<char>> datagramBuffers_;
    std::thread thread_;
};

} // namespace vorlen
