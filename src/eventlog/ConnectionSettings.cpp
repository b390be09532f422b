#include "ConnectionSettings.h"

#include <QFile>
#include <QSettings>
#include <initializer_list>

namespace vorlen {

namespace {

QSettings installationSettings(QSettings::Scope scope)
{
    // On Linux the native format is the INI syntax in "vorlen.conf" (IniFormat would look for
    // "vorlen.ini"): ~/.config/vorlen/vorlen.conf, falling back to /etc/xdg/vorlen/vorlen.conf.
    return QSettings(QSettings::NativeFormat, scope, QStringLiteral("vorlen"),
                     QStringLiteral("vorlen"));
}

// The text after "key=" in the [General] section of an INI file, as it stands there.
QString rawValue(const QString& path, const QString& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    bool general = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            general = line == QLatin1String("[General]");
        else if (general && line.section(QLatin1Char('='), 0, 0).trimmed() == key)
            return line.section(QLatin1Char('='), 1).trimmed();
    }
    return {};
}

// A key's value as the plain text it is. QSettings reads an unquoted comma as a list separator,
// and a list's toString() is empty: a password like "ab,cd" would silently become "".
QString plainText(const QSettings& settings, const QString& key, const QString& fallback)
{
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return fallback;
    if (value.typeId() != QMetaType::QStringList)
        return value.toString();
    // The list came from the first file that sets the key: read that line again, unsplit.
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
        QSettings file = installationSettings(scope);
        file.setFallbacksEnabled(false);
        if (file.contains(key))
            return rawValue(file.fileName(), key);
    }
    return value.toStringList().join(QLatin1Char(','));
}

} // namespace

ConnectionSettings ConnectionSettings::fromInstallation()
{
    const QSettings settings = installationSettings(QSettings::UserScope);
    const QString alias = plainText(settings, QStringLiteral("database"), QStringLiteral("VORLEN"));
    return ConnectionSettings{
        QStringLiteral("127.0.0.1:") + alias,
        plainText(settings, QStringLiteral("user_name"), QStringLiteral("sysdba")),
        plainText(settings, QStringLiteral("password"), QStringLiteral("qimtux")),
    };
}

} // namespace vorlen
