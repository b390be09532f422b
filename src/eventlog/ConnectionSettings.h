#pragma once

#include <QString>

namespace vorlen {

// Where the event log lives and the account that writes it.
struct ConnectionSettings
{
    QString database;
    QString userName;
    QString password;

    // The installation's settings: user_name, password and database (an alias on the local
    // server) from vorlen.conf (the user's ~/.config/vorlen first, then /etc/xdg/vorlen), each
    // read as plain text; "sysdba", "qimtux" and "VORLEN" where neither sets them. The
    // database string is "127.0.0.1:<alias>".
    static ConnectionSettings fromInstallation();
};

} // namespace vorlen
