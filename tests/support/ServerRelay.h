#pragma once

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
class ServerRelay
{
public:
    // Port 0 takes any free port; port() tells which.
    ServerRelay(const QString& address, quint16 port);
    ~ServerRelay();
    ServerRelay(const ServerRelay&) = delete;
    ServerRelay& operator=(const ServerRelay&) = delete;

    quint16 port() const noexcept { return port_; }

    // Closes every connection carried so far, at both ends, as a link that goes down in the
    // middle of a conversation; returns once they are closed. New connections are carried again.
    void cut();

private:
    void run();

    int listener_ = -1;
    int stop_ = -1;
    int cut_ = -1;
    quint16 port_ = 0;
    std::mutex cutLock_;
    std::condition_variable cutDone_;
    std::uint64_t cutsAsked_ = 0;
    std::uint64_t cutsDone_ = 0;
    std::thread thread_;
};

} // namespace vorlen::test
