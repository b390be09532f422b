#include "Dc09Settings.h"

#include "common/Diagnostics.h"

#include <QSettings>

namespace vorlen {

Dc09Settings Dc09Settings::fromInstallation()
{
    // vorlen.conf of the user, falling back to the system's, as every other setting.
    const QSettings file(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("vorlen"),
                         QStringLiteral("vorlen"));
    Dc09Settings settings;
    const QString port = file.value(QStringLiteral("dc09_port")).toString().trimmed();
    bool ok = false;
    const uint number = port.toUInt(&ok);
    if (ok && number <= 65535)
        settings.port = static_cast<quint16>(number);
    else if (!port.isEmpty())
        qCWarning(lcDc09).noquote()
            << QStringLiteral("dc09_port=%1 is no port (1 to 65535): DC-09 stays off").arg(port);
    settings.keysPath =
        file.value(QStringLiteral("dc09_keys"), QStringLiteral("/etc/xdg/vorlen/dc09-keys"))
            .toString();
    settings.namesPath =
        file.value(QStringLiteral("dc09_names"), QStringLiteral("/etc/xdg/vorlen/dc09-names"))
            .toString();
    return settings;
}

} // namespace vorlen
