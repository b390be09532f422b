#include "eventlog/ConnectionSettings.h"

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

} // namespace
} // namespace vorlen
