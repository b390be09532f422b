// vorlen-check-server SERVER ALIAS USER: attaches to the event log ALIAS on SERVER as USER the way
// a desk's vorlen will, by the program's own code: the same client settings (off this machine
// WireCrypt = Required and AuthClient = Srp256, Srp) and, once attached, the same questions (is
// the wire encrypted, did the login go through SRP). The password is the first line of standard
// input, never an argument, where ps would show it. vorlen-setup-database --server runs it before
// it writes a desk's settings.
//
// Exit status: 0 the server does what the program demands; 1 it does not, and the message says
// which and what to change in the server's firebird.conf; 2 no attach for another reason
// (network, alias, account or password), in the client's own words.

#include "eventlog/ConnectionSettings.h"
#include "firebird/FbAttachment.h"
#include "firebird/FbError.h"

#include <cstdio>
#include <firebird/Interface.h>
#include <iostream>
#include <string>

namespace {

void say(const QString& text)
{
    std::fprintf(stderr, "vorlen-check-server: %s\n", text.toLocal8Bit().constData());
}

// What the administrator of the server changes, for each thing the program demands.
QString remedy(vorlen::FbRefusedError::Lack lack, const QString& server)
{
    switch (lack) {
    case vorlen::FbRefusedError::Lack::WireEncryption:
        return QStringLiteral(
                   "%1 does not encrypt the wire, which Vorlen demands of a server on another "
                   "machine: set WireCrypt = Required in the server's firebird.conf "
                   "(/etc/firebird/3.0/firebird.conf) and restart it "
                   "(vorlen-setup-database --central does both)")
            .arg(server);
    case vorlen::FbRefusedError::Lack::SrpLogin:
        return QStringLiteral(
                   "%1 does not log in by SRP, the only login Vorlen offers: set AuthServer = "
                   "Srp256, Srp in the server's firebird.conf (/etc/firebird/3.0/firebird.conf) "
                   "and restart it (vorlen-setup-database --central does both)")
            .arg(server);
    case vorlen::FbRefusedError::Lack::Unknown:
        break;
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: vorlen-check-server SERVER ALIAS USER  (the password on "
                             "standard input)\n");
        return 2;
    }
    const QString server = QString::fromLocal8Bit(argv[1]);
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();

    const vorlen::ConnectionSettings settings = vorlen::ConnectionSettings::forServer(
        server, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
        QString::fromStdString(password));
    try {
        vorlen::FbAttachment attachment;
        settings.attach(attachment);
        attachment.detach();
    } catch (const vorlen::FbRefusedError& error) {
        const QString what = remedy(error.lack(), server);
        if (what.isEmpty()) {
            say(error.message());
            return 2;
        }
        say(what);
        say(QStringLiteral("(the client said: %1)").arg(error.message()));
        return 1;
    } catch (const vorlen::FbError& error) {
        // No login plugin in common: the server takes none of the two SRP logins offered.
        if (settings.wire.secure && error.hasCode(isc_login_error)) {
            say(remedy(vorlen::FbRefusedError::Lack::SrpLogin, server));
            say(QStringLiteral("(the client said: %1)").arg(error.message()));
            return 1;
        }
        say(error.message());
        return 2;
    } catch (const vorlen::Error& error) {
        say(error.message());
        return 2;
    }
    return 0;
}
