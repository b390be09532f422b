#pragma once

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace vorlen::test {

// Carries TCP connections that arrive on address:port of this host to the local Firebird server
// (127.0.0.1:3050), byte for byte, so that a client in a namespace of the test's own reaches the
// shared server through a veth address while the server itself keeps listening on loopback only.
// Encryption and login are between the client and the server; the relay sees only their bytes.
// The server's events' connection, which a client opens to the port that the server names, is
// carried too. The bytes of both kinds are kept for the test to look at.
class ServerRelay
{
public:
    // Port 0 takes any free port; port() tells which.
    ServerRelay(const QString& address, quint16 port);
    ~ServerRelay();
    ServerRelay(const ServerRelay&) = delete;
    ServerRelay& operator=(const ServerRelay&) = delete;

    quint16 port() const noexcept { return port_; }
    // Every byte carried so far over events' connections, and over the others, both ways.
    QByteArray eventBytes() const;
    QByteArray mainBytes() const;

    // Closes every connection carried so far, at both ends, as a link that goes down in the
    // middle of a conversation; returns once they are closed. New connections are carried again.
    void cut();
    // Does what cut() does once this many more bytes have come from the server over connections
    // other than the events' (a query's rows, say): a link that goes down in the middle of an
    // answer. Returns at once; cuts() counts how often the relay has cut.
    void cutAfter(qint64 serverBytes);
    int cuts() const;

    // Stops carrying bytes, in both directions and for new connections too, without closing
    // anything: a link that goes silent, or a server that hangs, while both ends still hold their
    // connection and the system acknowledges what is sent. Returns once no byte moves any more.
    void stall();
    // Carries bytes again, what waited first; returns once the relay has taken it up.
    void resume();

private:
    void run();
    // Asks the relay's thread to do something and waits until it has.
    void ask(int fd);

    QString address_;
    int listener_ = -1;
    int stop_ = -1;
    int cut_ = -1;
    int stall_ = -1;
    int resume_ = -1;
    quint16 port_ = 0;
    std::mutex askLock_;
    std::condition_variable done_;
    std::uint64_t asked_ = 0;
    std::uint64_t answered_ = 0;
    mutable std::mutex tapLock_;
    QByteArray eventBytes_;
    QByteArray mainBytes_;
    // Bytes from the server left before the next cut; negative when none is asked for.
    qint64 cutBudget_ = -1;
    int cuts_ = 0;
    std::thread thread_;
};

} // namespace vorlen::test
