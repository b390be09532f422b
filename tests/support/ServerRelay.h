#pragma once

#include <QString>
#include <memory>
#include <thread>

namespace vorlen::test {

// Carries TCP connections that arrive on address:port of this host to the local Firebird server
// (127.0.0.1:3050), byte for byte, so that a client in a namespace of the test's own reaches the
// shared server through a veth address while the server itself keeps listening on loopback only.
// Encryption and login are between the client and the server; the relay sees only their bytes.
class ServerRelay
{
public:
    // Port 0 takes a free one.
    ServerRelay(const QString& address, quint16 port);
    // Closes every connection it carries: to the clients, the server is gone.
    ~ServerRelay();
    ServerRelay(const ServerRelay&) = delete;
    ServerRelay& operator=(const ServerRelay&) = delete;

    quint16 port() const noexcept { return port_; }

private:
    void run();

    quint16 port_ = 0;
    int listener_ = -1;
    int stop_ = -1;
    std::thread thread_;
};

} // namespace vorlen::test
