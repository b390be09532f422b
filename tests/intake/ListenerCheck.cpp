// listener_check: opens the receiver's listener on a port of the system's choice, as the program
// opens it on port 4000, and says where it listens. The resolver test runs it where the host's
// name cannot be looked up.
#include "common/Diagnostics.h"
#include "common/Error.h"
#include "intake/UdpServer.h"

#include <cstdio>

int main()
{
    vorlen::InstallDiagnostics();
    vorlen::UdpServer server([](std::span<const vorlen::ReceivedDatagram>) {});
    try {
        server.open(0);
    } catch (const vorlen::Error& error) {
        std::printf("not listening: %s\n", error.message().toLocal8Bit().constData());
        return 1;
    }
    std::printf("listening on %s:%u\n",
                server.localAddress().isEmpty() ? "0.0.0.0"
                                                : server.localAddress().toLatin1().constData(),
                static_cast<unsigned>(server.localPort()));
    server.close();
    return 0;
}
