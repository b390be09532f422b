#pragma once

#include <cstdlib>
#include <string>

// Stopping and killing the shared Firebird server, for tests of a lost connection. Such tests
// are labelled server-fault and run alone.
namespace vorlen::test {

// Runs admin/firebird-server.sh with a command (start, stop, kill); returns its exit status.
inline int serverScript(const std::string& command)
{
    const std::string line =
        std::string("'") + VORLEN_FIREBIRD_SERVER_SCRIPT + "' " + command + " >/dev/null";
    return std::system(line.c_str());
}

// Whatever happens inside the test, the server runs again afterwards: every other test (and the
// other developers on this machine) depend on it.
class ServerRestart
{
public:
    ServerRestart() = default;
    ~ServerRestart() { serverScript("start"); }
    ServerRestart(const ServerRestart&) = delete;
    ServerRestart& operator=(const ServerRestart&) = delete;
};

} // namespace vorlen::test
