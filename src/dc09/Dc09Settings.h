#pragma once

#include <QString>

namespace vorlen {

// Where the desk takes DC-09 messages, and its files.
struct Dc09Settings
{
    // The port, on UDP and TCP; 0 keeps DC-09 off.
    quint16 port = 0;
    // The accounts' AES keys (readable by root and the operators' group only).
    QString keysPath;
    // The names of the accounts, zones and users.
    QString namesPath;

    bool isOn() const noexcept { return port != 0; }

    // dc09_port, dc09_keys and dc09_names of vorlen.conf (the user's, then the system's); the
    // files default to /etc/xdg/vorlen/dc09-keys and /etc/xdg/vorlen/dc09-names.
    static Dc09Settings fromInstallation();
};

} // namespace vorlen
