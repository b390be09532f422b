// settings_check: run as some user, prints the account that vorlen would log in with for that
// user, and attaches to the event log with it. Reading and attaching are the program's own code,
// so what this says is what the program would meet at start-up. The password is never printed.
#include "common/Error.h"
#include "eventlog/ConnectionSettings.h"
#include "firebird/FbAttachment.h"

#include <cstdio>

int main()
{
    const vorlen::ConnectionSettings settings = vorlen::ConnectionSettings::fromInstallation();
    std::printf("user_name=%s\n", settings.userName.toLocal8Bit().constData());
    try {
        vorlen::FbAttachment attachment;
        attachment.attach(settings.database, settings.userName, settings.password);
        attachment.detach();
    } catch (const vorlen::Error& error) {
        std::printf("not attached: %s\n", error.message().toLocal8Bit().constData());
        return 1;
    }
    std::printf("attached to %s\n", settings.database.toLocal8Bit().constData());
    return 0;
}
