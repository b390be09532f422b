#include "eventlog/ConnectionSettings.h"

#include "firebird/FbError.h"
#include "support/CaseTable.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtEndian>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vorlen {
namespace {

struct SettingsCase
{
    const char* name;
    const char* userFile;   // nullptr: no file
    const char* systemFile; // nullptr: no file
    const char* expectedUser;
    const char* expectedPassword;
    const char* expectedDatabase = "127.0.0.1:VORLEN";
};

NAMED_CASE(SettingsCase);

class InstallationSettings : public testing::TestWithParam<SettingsCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(userDir.isValid() && systemDir.isValid());
        // Stand-ins for ~/.config and /etc/xdg, so that the test reads neither.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, userDir.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, systemDir.path());
    }

    static void write(const QTemporaryDir& dir, const char* content)
    {
        if (!content)
            return;
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("vorlen")));
        QFile file(dir.filePath(QStringLiteral("vorlen/vorlen.conf")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QTemporaryDir userDir;
    QTemporaryDir systemDir;
};

TEST_P(InstallationSettings, UserFileThenSystemFileThenDefaults)
{
    const SettingsCase& c = GetParam();
    write(userDir, c.userFile);
    write(systemDir, c.systemFile);

    const ConnectionSettings settings = ConnectionSettings::fromInstallation();
    EXPECT_EQ(settings.database, QString::fromLatin1(c.expectedDatabase));
    EXPECT_EQ(settings.userName, QString::fromLatin1(c.expectedUser));
    EXPECT_EQ(settings.password, QString::fromLatin1(c.expectedPassword));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallationSettings,
    testing::Values(
        SettingsCase{"NoFileGivesDefaults", nullptr, nullptr, "sysdba", "qimtux"},
        SettingsCase{"UserFile", "[General]\nuser_name=VORLEN\npassword=abc123\n", nullptr,
                     "VORLEN", "abc123"},
        SettingsCase{"SystemFile", nullptr, "[General]\nuser_name=OPERADOR\npassword=xyz\n",
                     "OPERADOR", "xyz"},
        SettingsCase{"UserFileWins", "[General]\nuser_name=VORLEN\npassword=abc123\n",
                     "[General]\nuser_name=OPERADOR\npassword=xyz\n", "VORLEN", "abc123"},
        SettingsCase{"EachKeyFallsBackOnItsOwn", "[General]\nuser_name=VORLEN\n",
                     "[General]\npassword=xyz\n", "VORLEN", "xyz"},
        SettingsCase{"KeysOutsideGeneralDoNotCount", "[Other]\nuser_name=VORLEN\n", nullptr,
                     "sysdba", "qimtux"},
        SettingsCase{"EmptyFileGivesDefaults", "", nullptr, "sysdba", "qimtux"},
        SettingsCase{"GarbledFileGivesDefaults",
                     "\xff\xfe[[[\n=\n]]]\x01\x02junk=\xc3\n[General\nuser_name\n", nullptr,
                     "sysdba", "qimtux"},
        // QSettings would read an unquoted comma as a list and hand back nothing.
        SettingsCase{"PasswordWithACommaIsPlainText",
                     "[General]\nuser_name=VORLEN\npassword=ab,cd\n", nullptr, "VORLEN", "ab,cd"},
        SettingsCase{"PasswordWithCommasAndSpacesIsPlainText", nullptr,
                     "[General]\npassword=a, b ,c\n", "sysdba", "a, b ,c"},
        SettingsCase{"UserNameWithACommaIsPlainText", "[General]\nuser_name=a,b\n",
                     "[General]\nuser_name=c,d\n", "a,b", "qimtux"},
        SettingsCase{"DatabaseAlias", "[General]\ndatabase=VORLEN_E2E\n", nullptr, "sysdba",
                     "qimtux", "127.0.0.1:VORLEN_E2E"},
        SettingsCase{"DatabaseAliasFromTheSystemFile", "[General]\npassword=x\n",
                     "[General]\ndatabase=CENTRAL\n", "sysdba", "x", "127.0.0.1:CENTRAL"}),
    test::caseName);

struct ServerCase
{
    const char* server;
    const char* expectedDatabase; // nullptr: the value names no server
    bool secure = false;
};

void PrintTo(const ServerCase& c, std::ostream* os)
{
    *os << '"' << c.server << '"';
}

class ServerSetting : public testing::TestWithParam<ServerCase>
{};

TEST_P(ServerSetting, GivesTheConnectionStringAndTheWire)
{
    const ServerCase& c = GetParam();
    const ConnectionSettings settings =
        ConnectionSettings::forServer(QString::fromLatin1(c.server), QStringLiteral("VORLEN"),
                                      QStringLiteral("VORLEN"), QStringLiteral("secret"));
    if (!c.expectedDatabase) {
        EXPECT_FALSE(settings.invalidServer.isEmpty());
        EXPECT_TRUE(settings.invalidServer.contains(QString::fromLatin1(c.server)));
        FbAttachment attachment;
        EXPECT_THROW(settings.attach(attachment), FbRefusedError);
        return;
    }
    EXPECT_TRUE(settings.invalidServer.isEmpty()) << settings.invalidServer.toStdString();
    EXPECT_EQ(settings.database, QString::fromLatin1(c.expectedDatabase));
    EXPECT_EQ(settings.wire.secure, c.secure);
    EXPECT_EQ(settings.wire.connectTimeoutSeconds, ConnectionSettings::connectTimeoutSeconds);
    EXPECT_EQ(settings.wire.silenceTimeoutSeconds, ConnectionSettings::silenceTimeoutSeconds);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ServerSetting,
    testing::Values(ServerCase{"", "127.0.0.1:VORLEN"}, ServerCase{"127.0.0.1", "127.0.0.1:VORLEN"},
                    ServerCase{"127.10.20.30", "127.10.20.30:VORLEN"},
                    ServerCase{"localhost", "localhost:VORLEN"},
                    ServerCase{"LOCALHOST:3051", "LOCALHOST/3051:VORLEN"},
                    ServerCase{"[::1]", "[::1]:VORLEN"},
                    ServerCase{"[0:0:0:0:0:0:0:1]:3050", "[0:0:0:0:0:0:0:1]/3050:VORLEN"},
                    // Every other machine: encrypted and SRP, or no connection.
                    ServerCase{"192.0.2.10", "192.0.2.10:VORLEN", true},
                    ServerCase{"192.0.2.10:3050", "192.0.2.10/3050:VORLEN", true},
                    ServerCase{"central.example", "central.example:VORLEN", true},
                    ServerCase{"central-1.site.example:65535",
                               "central-1.site.example/65535:VORLEN", true},
                    ServerCase{"[2001:db8::5]:3050", "[2001:db8::5]/3050:VORLEN", true},
                    ServerCase{"128.0.0.1", "128.0.0.1:VORLEN", true},
                    // Not a server: never passed to the client to guess at.
                    ServerCase{"central:", nullptr}, ServerCase{"central:0", nullptr},
                    ServerCase{"central:65536", nullptr}, ServerCase{"central:30x", nullptr},
                    ServerCase{"cen tral", nullptr}, ServerCase{"central/3050", nullptr},
                    ServerCase{"central:VORLEN", nullptr}, ServerCase{"-central", nullptr},
                    ServerCase{"[central]", nullptr}, ServerCase{"[::1", nullptr},
                    ServerCase{"::1", nullptr}, ServerCase{"a:/etc/passwd", nullptr}));

TEST(ServerSettingFile, ServerKeyComesFromTheSettingsFile)
{
    QTemporaryDir userDir;
    QTemporaryDir systemDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, userDir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, systemDir.path());
    ASSERT_TRUE(QDir(systemDir.path()).mkpath(QStringLiteral("vorlen")));
    QFile file(systemDir.filePath(QStringLiteral("vorlen/vorlen.conf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\nserver=central.example:3051\ndatabase=SITE\n");
    file.close();

    const ConnectionSettings settings = ConnectionSettings::fromInstallation();
    EXPECT_EQ(settings.database, QStringLiteral("central.example/3051:SITE"));
    EXPECT_TRUE(settings.wire.secure);
}

TEST(SecureWire, AsksTheClientForSrpOnlyAndOffTheMachineForEncryption)
{
    for (const bool secure : {false, true}) {
        FbWire wire;
        wire.secure = secure;
        const QByteArray config = wire.clientConfig();
        // On loopback the server decides about encryption; off the machine it is required.
        EXPECT_EQ(config.contains("WireCrypt = Required\n"), secure) << config.toStdString();
        const QByteArray plugins = config.mid(config.indexOf("AuthClient = "));
        EXPECT_TRUE(plugins.startsWith("AuthClient = Srp")) << config.toStdString();
        EXPECT_FALSE(plugins.contains("Legacy")) << config.toStdString();
        EXPECT_FALSE(plugins.contains("Win_Sspi")) << config.toStdString();
    }
}

// Whatever listens on the server's port while the server is down: it accepts one connection,
// reads the client's first packet (op_connect) and hangs up. The packet names the login plugins
// that the client offers: in XDR, the operation, the operation to follow, the connect version,
// the client's architecture, the database's name (a string), the number of protocols, then the
// user identification (an opaque buffer of tag, length, data clumplets).
class ServerStandIn
{
public:
    ServerStandIn()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { readFirstPacket(); });
    }
    ~ServerStandIn()
    {
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
    }

    quint16 port() const { return port_; }

    // The clumplets of the user identification, by tag; valid once the client's attach is over.
    std::map<int, QByteArray> userIdentification()
    {
        if (thread_.joinable())
            thread_.join();
        return identification_;
    }

private:
    void readFirstPacket()
    {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 10000) != 1)
            return;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        QByteArray packet;
        while (!parse(packet)) {
            pollfd incoming{connection, POLLIN, 0};
            char buffer[4096];
            if (::poll(&incoming, 1, 10000) != 1)
                break;
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            packet.append(buffer, got);
        }
        ::close(connection);
    }

    // True once the packet holds the whole user identification, which it then takes apart.
    bool parse(const QByteArray& packet)
    {
        qsizetype at = 0;
        const auto integer = [&](qint32& value) {
            if (packet.size() < at + 4)
                return false;
            value = qFromBigEndian<qint32>(packet.constData() + at);
            at += 4;
            return true;
        };
        const auto opaque = [&](QByteArray& value) {
            qint32 length = 0;
            if (!integer(length) || length < 0 || packet.size() < at + length)
                return false;
            value = packet.mid(at, length);
            at += (length + 3) / 4 * 4;
            return true;
        };
        qint32 operation = 0, next = 0, version = 0, architecture = 0, protocols = 0;
        QByteArray file, user;
        if (!integer(operation) || !integer(next) || !integer(version) || !integer(architecture) ||
            !opaque(file) || !integer(protocols) || !opaque(user))
            return false;
        if (operation != 1) // op_connect
            return true;
        for (qsizetype i = 0; i + 2 <= user.size();) {
            const int tag = static_cast<unsigned char>(user[i]);
            const int length = static_cast<unsigned char>(user[i + 1]);
            identification_[tag] += user.mid(i + 2, length);
            i += 2 + length;
        }
        return true;
    }

    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    std::map<int, QByteArray> identification_;
};

class LoopbackLogin : public testing::TestWithParam<const char*>
{};

// A process that took the port while the server was down would be offered Legacy_Auth too, and
// could ask for it: it then gets a hash from which the password can be found.
TEST_P(LoopbackLogin, OffersOnlySrpToWhateverAnswersOnThePort)
{
    constexpr int pluginName = 8;  // CNCT_plugin_name: the plugin whose data comes along
    constexpr int pluginList = 10; // CNCT_plugin_list: every plugin the client would try
    ServerStandIn standIn;
    ASSERT_NE(standIn.port(), 0);
    const ConnectionSettings settings = ConnectionSettings::forServer(
        QStringLiteral("%1:%2").arg(QLatin1String(GetParam())).arg(standIn.port()),
        QStringLiteral("VORLEN"), QStringLiteral("VORLEN"), QStringLiteral("NotThePassword1"));
    ASSERT_FALSE(settings.wire.secure);
    FbAttachment attachment;
    EXPECT_THROW(settings.attach(attachment), Error);

    const std::map<int, QByteArray> offered = standIn.userIdentification();
    ASSERT_TRUE(offered.count(pluginList)) << "no op_connect came";
    EXPECT_EQ(offered.at(pluginList).toStdString(), "Srp256, Srp");
    ASSERT_TRUE(offered.count(pluginName));
    EXPECT_TRUE(offered.at(pluginName).startsWith("Srp")) << offered.at(pluginName).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Addresses, LoopbackLogin, testing::Values("127.0.0.1", "localhost"));

} // namespace
} // namespace vorlen
