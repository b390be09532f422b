#include "ConnectionSettings.h"

#include "common/Diagnostics.h"
#include "firebird/FbError.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <pwd.h>
#include <unistd.h>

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

struct Server
{
    QString host;
    QString port; // empty: the server's standard port
};

// "host", "host:port", "[IPv6]" or "[IPv6]:port"; nothing when it is none of them.
std::optional<Server> parsedServer(const QString& text)
{
    static const QRegularExpression form(QStringLiteral(
        R"(^(?:\[([0-9A-Fa-f:.]+)\]|([A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?))(?::([0-9]{1,5}))?$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    Server server{match.captured(1).isEmpty() ? match.captured(2) : match.captured(1),
                  match.captured(3)};
    in6_addr address{};
    if (!match.captured(1).isEmpty() &&
        ::inet_pton(AF_INET6, server.host.toLatin1().constData(), &address) != 1)
        return std::nullopt;
    if (!server.port.isEmpty() && (server.port.toInt() < 1 || server.port.toInt() > 65535))
        return std::nullopt;
    return server;
}

// By address only: a name that some resolver maps to this machine still counts as another
// machine, which costs nothing but the encryption that the local server does anyway.
bool isLoopback(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QByteArray text = host.toLatin1();
    in_addr v4{};
    if (::inet_pton(AF_INET, text.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, text.constData(), &v6) == 1 &&
           std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
}

// An operator whom the set-up never named is not in the group that may read the system-wide
// file and falls back to the built-in account, which the server turns away: what the operator
// meets then ("Transaction is not active") says nothing of the cause, so this does.
QString unreadableSystemSettings()
{
    const QString own = installationSettings(QSettings::UserScope).fileName();
    if (QFileInfo::exists(own))
        return {};
    const QString system = installationSettings(QSettings::SystemScope).fileName();
    if (::access(QFile::encodeName(system).constData(), R_OK) == 0)
        return {};
    const int code = errno;
    if (code == ENOENT || code == ENOTDIR)
        return {};
    const QString reason = code == EACCES ? QStringLiteral("permission denied")
                                          : QString::fromLocal8Bit(std::strerror(code));
    const passwd* account = ::getpwuid(::geteuid());
    const QString user =
        account ? QString::fromLocal8Bit(account->pw_name) : QString::number(::geteuid());
    return QStringLiteral("The settings file %1 cannot be read (%2), and %3 has no settings of "
                          "their own (%4), so Vorlen logs in with its built-in account. To let %3 "
                          "log in with the event log's account, an administrator runs "
                          "\"sudo vorlen-setup-database --operator %3\"; then %3 logs in again, "
                          "for the group to take effect.")
        .arg(system, reason, user, own);
}

} // namespace

void ConnectionSettings::attach(FbAttachment& attachment) const
{
    if (!invalidServer.isEmpty())
        throw FbRefusedError(invalidServer);
    attachment.attach(database, userName, password, wire);
}

ConnectionSettings ConnectionSettings::forServer(const QString& server, const QString& alias,
                                                 const QString& userName, const QString& password)
{
    ConnectionSettings settings;
    settings.userName = userName;
    settings.password = password;
    settings.desk = QSysInfo::machineHostName();
    const QString text = server.isEmpty() ? QStringLiteral("127.0.0.1") : server;
    const std::optional<Server> parsed = parsedServer(text);
    if (!parsed) {
        settings.invalidServer =
            QStringLiteral("The setting server=%1 names no server: it takes a host name or "
                           "address, optionally with \":port\"")
                .arg(text);
        return settings;
    }
    // Firebird separates a port with a slash: the colon before the alias is its own.
    const QString host = parsed->host.contains(QLatin1Char(':'))
                             ? QLatin1Char('[') + parsed->host + QLatin1Char(']')
                             : parsed->host;
    settings.database = host +
                        (parsed->port.isEmpty() ? QString() : QLatin1Char('/') + parsed->port) +
                        QLatin1Char(':') + alias;
    settings.wire.secure = !isLoopback(parsed->host);
    settings.wire.connectTimeoutSeconds = connectTimeoutSeconds;
    settings.wire.silenceTimeoutSeconds = silenceTimeoutSeconds;
    return settings;
}

ConnectionSettings ConnectionSettings::fromInstallation()
{
    const QSettings settings = installationSettings(QSettings::UserScope);
    ConnectionSettings read =
        forServer(plainText(settings, QStringLiteral("server"), QString()).trimmed(),
                  plainText(settings, QStringLiteral("database"), QStringLiteral("VORLEN")),
                  plainText(settings, QStringLiteral("user_name"), QStringLiteral("sysdba")),
                  plainText(settings, QStringLiteral("password"), QStringLiteral("qimtux")));
    read.desk = plainText(settings, QStringLiteral("desk"), read.desk).trimmed();
    if (read.desk.isEmpty())
        read.desk = QSysInfo::machineHostName();
    read.unreadableSettings = unreadableSystemSettings();
    if (!read.unreadableSettings.isEmpty())
        qCWarning(lcEventLog).noquote() << read.unreadableSettings;
    return read;
}

} // namespace vorlen
