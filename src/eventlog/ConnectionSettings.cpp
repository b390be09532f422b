#include "ConnectionSettings.h"

#include <QSettings>

namespace vorlen {

ConnectionSettings ConnectionSettings::fromInstallation()
{
    const QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("vorlen"),
                             QStringLiteral("vorlen"));
    return ConnectionSettings{
        QStringLiteral("127.0.0.1:VORLEN"),
        settings.value(QStringLiteral("user_name"), QStringLiteral("sysdba")).toString(),
        settings.value(QStringLiteral("password"), QStringLiteral("qimtux")).toString(),
    };
}

} // namespace vorlen
