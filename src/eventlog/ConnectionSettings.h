#pragma once

#include "firebird/FbAttachment.h"

#include <QString>

namespace vorlen {

// Where the event log lives and the account that writes it.
struct ConnectionSettings
{
    // Seconds that reaching a server may take. The log's writer waits this long at each attempt
    // while the server is out of reach (the window's thread only when the operator asks the
    // history); a server on the site's network answers a connect within milliseconds.
    static constexpr unsigned connectTimeoutSeconds = 3;
    // Seconds that the server may leave the client's data unacknowledged, or an idle connection
    // unanswered, before the connection counts as lost and the entries wait in the journal.
    static constexpr unsigned silenceTimeoutSeconds = 10;

    // Firebird's connection string: "host:alias" or "host/port:alias".
    QString database;
    QString userName;
    QString password;
    // How the connection goes: off this machine it has to be encrypted and authenticated by SRP.
    FbWire wire;
    // Why the server setting cannot be used, or empty. Every attach fails with this text.
    QString invalidServer;
    // The name under which this desk logs its entries (the setting desk; the host's name by
    // default), so that the desks of a central log can be told apart.
    QString desk;
    // Why the built-in account stands in for the installation's: the system-wide settings file
    // is there but this user, who has no settings of their own, may not read it; with the
    // command that mends it. Empty when nothing stood in the way.
    QString unreadableSettings;

    // Attaches to the database with this account over this wire, or throws why not.
    void attach(FbAttachment& attachment) const;

    // The event log of alias on server. server is "host", "host:port", "[IPv6 address]" or
    // "[IPv6 address]:port"; empty means 127.0.0.1. Any host but a loopback address or
    // "localhost" counts as off this machine.
    static ConnectionSettings forServer(const QString& server, const QString& alias,
                                        const QString& userName, const QString& password);

    // The installation's settings: server, database (the alias), user_name and password from
    // vorlen.conf (the user's ~/.config/vorlen first, then /etc/xdg/vorlen), each read as plain
    // text; 127.0.0.1, "VORLEN", "sysdba" and "qimtux" where neither sets them; and desk. A
    // system-wide file that this user may not read is said on standard error, once.
    static ConnectionSettings fromInstallation();
};

} // namespace vorlen
