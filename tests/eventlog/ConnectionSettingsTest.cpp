#include "eventlog/ConnectionSettings.h"

#include "firebird/FbError.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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

void PrintTo(const SettingsCase& c, std::ostream* os)
{
    *os << c.name;
}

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
    [](const testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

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

TEST(SecureWire, AsksTheClientForEncryptionAndSrpOnly)
{
    EXPECT_TRUE(FbWire{}.clientConfig().isEmpty());
    FbWire secure;
    secure.secure = true;
    const QByteArray config = secure.clientConfig();
    EXPECT_TRUE(config.contains("WireCrypt = Required\n")) << config.toStdString();
    const QByteArray plugins = config.mid(config.indexOf("AuthClient = "));
    EXPECT_TRUE(plugins.startsWith("AuthClient = Srp")) << config.toStdString();
    EXPECT_FALSE(plugins.contains("Legacy")) << config.toStdString();
    EXPECT_FALSE(plugins.contains("Win_Sspi")) << config.toStdString();
}

} // namespace
} // namespace vorlen
