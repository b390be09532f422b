#include "ConnectionSettings.h"

#include <QSettings>

namespace vorlen {

ConnectionSettings ConnectionSettings::fromInstallation()
{
    // On Linux the native format is the INI syntax in "vorlen.conf" (IniFormat would look for
    // "vorlen.ini"): ~/.config/vorlen/vorlen.conf, falling back to /etc/xdg/vorlen/vorlen.conf.
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                             QStringLiteral("vorlen"), QStringLiteral("vorlen"));
    return ConnectionSettings{
        QStringLiteral("127.0.0.1:VORLEN"),
        settings.value(QStringLiteral("user_name"), QStringLiteral("sysdba")).toString(),
        settings.value(QStringLiteral("password"), QStringLiteral("qimtux")).toString(),
    };
}

} // namespace vorlen
