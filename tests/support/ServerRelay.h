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
    ServerRelay(const QString& address, quint16 port);
    ~ServerRelay();
    ServerRelay(const ServerRelay&) = delete;
    ServerRelay& operator=(const ServerRelay&) = delete;

private:
    void run();

    int listener_ = -1;
    int stop_ = -1;
    std::thread thread_;
};

} // namespace vorlen::test
