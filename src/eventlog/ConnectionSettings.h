#pragma once

#include <QString>

namespace vorlen {

// Where the event log lives and the account that writes it.
struct ConnectionSettings
{
    QString database;
    QString userName;
    QString password;

    // The installation's settings: user_name and password from vorlen.conf (the user's
    // ~/.config/vorlen first, then /etc/xdg/vorlen), "sysdba" and "qimtux" where neither sets
    // them, on the database "127.0.0.1:VORLEN".
    static ConnectionSettings fromInstallation();
};

} // namespace vorlen
