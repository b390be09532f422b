#include "dc09/AccountKeys.h"
#include "dc09/AccountNames.h"
#include "support/CaseTable.h"
#include "support/TextPrinting.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace vorlen::dc09;

namespace {

const QByteArray hexKey128 = "00112233445566778899AABBCCDDEEFF";
const QByteArray textKey256 = "0123456789abcdef0123456789abcdef";

struct KeyCase
{
    const char* name;
    QByteArray line;
    AccountKeys::State state;
    QByteArray key = {};
};
NAMED_CASE_TABLE(AccountKeyLine, KeyCase);

TEST_P(AccountKeyLine, GivesTheKeyAsThePanelTakesItOrRefusesTheAccount)
{
    const KeyCase& c = GetParam();
    QStringList problems;
    const AccountKeys keys = AccountKeys::parse("# a comment\n\n" + c.line + "\n", problems);
    EXPECT_EQ(keys.stateOf("1234"), c.state);
    const SecretKey* key = keys.keyOf("1234");
    EXPECT_EQ(key ? key->bytes().toByteArray() : QByteArray(), c.key);
    EXPECT_EQ(problems.isEmpty(), c.state != AccountKeys::State::Refused)
        << problems.join("; ").toStdString();
    // What is wrong is said without the key.
    const QString keyText = QString::fromLatin1(c.line.simplified().split(' ').value(1));
    for (const QString& problem : problems)
        EXPECT_TRUE(keyText.isEmpty() || !problem.contains(keyText)) << problem.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccountKeyLine,
    testing::Values(
        KeyCase{"HexByDefault", "1234 " + hexKey128, AccountKeys::State::Usable,
                QByteArray::fromHex(hexKey128)},
        KeyCase{"Hex", "1234 " + hexKey128 + " hex", AccountKeys::State::Usable,
                QByteArray::fromHex(hexKey128)},
        KeyCase{"Hex192", "1234 " + QByteArray(48, 'A') + " hex", AccountKeys::State::Usable,
                QByteArray::fromHex(QByteArray(48, 'A'))},
        KeyCase{"Hex256InLowerCase", "1234 " + QByteArray(64, 'f'), AccountKeys::State::Usable,
                QByteArray(32, '\xff')},
        KeyCase{"Text", "1234 " + textKey256 + " text", AccountKeys::State::Usable, textKey256},
        KeyCase{"Text128", "1234   AAAAAAAAAAAAAAAA\ttext", AccountKeys::State::Usable,
                QByteArray(16, 'A')},
        KeyCase{"HexOfAWrongLength", "1234 " + QByteArray(30, 'A'), AccountKeys::State::Refused},
        KeyCase{"OddHex", "1234 " + QByteArray(33, 'A'), AccountKeys::State::Refused},
        KeyCase{"NotHex", "1234 " + QByteArray(31, 'A') + "G", AccountKeys::State::Refused},
        KeyCase{"TextOfAWrongLength", "1234 " + QByteArray(20, 'A') + " text",
                AccountKeys::State::Refused},
        KeyCase{"UnknownForm", "1234 " + hexKey128 + " base64", AccountKeys::State::Refused},
        KeyCase{"NoKey", "1234", AccountKeys::State::Refused},
        KeyCase{"TooManyFields", "1234 " + hexKey128 + " hex more", AccountKeys::State::Refused},
        KeyCase{"OtherAccount", "5678 " + hexKey128, AccountKeys::State::None}),
    vorlen::test::caseName);

TEST(AccountKeys, AccountsAreLookedUpWhateverTheirCase)
{
    QStringList problems;
    const AccountKeys keys = AccountKeys::parse("aaab " + hexKey128 + "\n", problems);
    EXPECT_EQ(keys.stateOf("AAAB"), AccountKeys::State::Usable);
    EXPECT_EQ(keys.stateOf("aaab"), AccountKeys::State::Usable);
}

TEST(AccountKeys, TheFirstLineOfAnAccountCounts)
{
    QStringList problems;
    const AccountKeys keys =
        AccountKeys::parse("1234 " + hexKey128 + "\n1234 " + textKey256 + " text\n", problems);
    ASSERT_NE(keys.keyOf("1234"), nullptr);
    EXPECT_EQ(keys.keyOf("1234")->bytes(), QByteArray::fromHex(hexKey128));
    EXPECT_EQ(problems.size(), 1);
}

// The file as an administrator leaves it: owner, mode.
class KeyFile : public testing::Test
{
protected:
    QString write(const QByteArray& text, mode_t mode)
    {
        const QString path = dir.filePath(QStringLiteral("dc09-keys"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    }

    QTemporaryDir dir;
};

TEST_F(KeyFile, OwnerAndGroupMayReadIt)
{
    for (const mode_t mode : {0600, 0640, 0400, 0440}) {
        QStringList problems;
        const AccountKeys keys = AccountKeys::read(write("1234 " + hexKey128, mode), problems);
        EXPECT_EQ(keys.stateOf("1234"), AccountKeys::State::Usable) << std::oct << mode;
        EXPECT_TRUE(problems.isEmpty()) << std::oct << mode;
    }
}

// A key that others could read or change is no secret: its accounts are refused, never taken in
// clear.
TEST_F(KeyFile, OneThatOthersMayReadOrChangeRefusesItsAccounts)
{
    for (const mode_t mode : {0644, 0604, 0602, 0660, 0666, 0601}) {
        QStringList problems;
        const AccountKeys keys = AccountKeys::read(write("1234 " + hexKey128, mode), problems);
        EXPECT_EQ(keys.stateOf("1234"), AccountKeys::State::Refused) << std::oct << mode;
        EXPECT_EQ(keys.keyOf("1234"), nullptr);
        ASSERT_FALSE(problems.isEmpty()) << std::oct << mode;
        EXPECT_TRUE(problems.last().contains(QStringLiteral("refused")));
        EXPECT_FALSE(problems.join(' ').contains(QString::fromLatin1(hexKey128)));
    }
}

TEST_F(KeyFile, AMissingFileHoldsNoKeys)
{
    QStringList problems;
    const AccountKeys keys = AccountKeys::read(dir.filePath(QStringLiteral("none")), problems);
    EXPECT_TRUE(keys.isEmpty());
    EXPECT_TRUE(problems.isEmpty());
}

TEST_F(KeyFile, AFolderIsNoKeyFile)
{
    EXPECT_FALSE(AccountKeys::unsafeBecause(dir.path()).isEmpty());
}

struct PlaceCase
{
    const char* name;
    QByteArray account;
    Address kind;
    QByteArray number;
    QString place;
};
NAMED_CASE_TABLE(AccountPlace, PlaceCase);

const QByteArray namesFile = "# names\n"
                             "1234 = Escola Norte\n"
                             "1234 zone 12 = Sala 12\n"
                             "1234 user 005 = Portaria (usuária Ana)\n"
                             "1234 area 2 = Bloco B\n"
                             "  AAAB zone 1   =   Recepção  \n"
                             "5678 zone 3 = Só a zona\n";

TEST_P(AccountPlace, NamesTheZoneOrUserElseTheAccountWithTheNumber)
{
    const PlaceCase& c = GetParam();
    QStringList problems;
    const AccountNames names = AccountNames::parse(namesFile, problems);
    EXPECT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();
    EXPECT_EQ(names.placeOf(c.account, c.kind, c.number), c.place);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccountPlace,
    testing::Values(
        PlaceCase{"NamedZone", "1234", Address::Zone, "12", QStringLiteral("Sala 12")},
        PlaceCase{"NamedZoneWithLeadingZeros", "1234", Address::Zone, "012",
                  QStringLiteral("Sala 12")},
        PlaceCase{"NamedUser", "1234", Address::User, "5",
                  QStringLiteral("Portaria (usuária Ana)")},
        PlaceCase{"NamedArea", "1234", Address::Area, "02", QStringLiteral("Bloco B")},
        PlaceCase{"UserNumberIsNoZone", "1234", Address::User, "12",
                  QStringLiteral("Escola Norte, usuário 12")},
        PlaceCase{"UnnamedZoneOfANamedAccount", "1234", Address::Zone, "7",
                  QStringLiteral("Escola Norte, zona 7")},
        PlaceCase{"NoNumber", "1234", Address::None, "", QStringLiteral("Escola Norte")},
        PlaceCase{"ZeroIsNoNumber", "1234", Address::Zone, "000", QStringLiteral("Escola Norte")},
        PlaceCase{"AccountInLowerCase", "aaab", Address::Zone, "1", QStringLiteral("Recepção")},
        PlaceCase{"AccountWithoutAName", "5678", Address::Zone, "4",
                  QStringLiteral("Conta 5678, zona 4")},
        PlaceCase{"UnknownAccount", "9999", Address::Zone, "012",
                  QStringLiteral("Conta 9999, zona 12")},
        PlaceCase{"UnknownAccountHexZone", "9999", Address::Zone, "0B4",
                  QStringLiteral("Conta 9999, zona B4")}),
    vorlen::test::caseName);

TEST(AccountNames, KnowsTheAccountsItNames)
{
    QStringList problems;
    const AccountNames names = AccountNames::parse(namesFile, problems);
    EXPECT_TRUE(names.knows("1234"));
    EXPECT_TRUE(names.knows("5678"));
    EXPECT_TRUE(names.knows("aaab"));
    EXPECT_FALSE(names.knows("9999"));
    EXPECT_EQ(names.titleOf("1234"), QStringLiteral("Escola Norte"));
    EXPECT_EQ(names.titleOf("5678"), QStringLiteral("Conta 5678"));
}

TEST(AccountNames, SaysWhichLinesCannotBeRead)
{
    QStringList problems;
    const AccountNames names = AccountNames::parse("1234 Sala\n"
                                                   "= Sala\n"
                                                   "1234 zone = Sala\n"
                                                   "1234 room 3 = Sala\n"
                                                   "1234 zone x = Sala\n"
                                                   "1234 zone 1 =\n"
                                                   "1234 zone 2 = Boa\n",
                                                   problems);
    EXPECT_EQ(problems.size(), 6);
    EXPECT_TRUE(problems.first().startsWith(QStringLiteral("line 1 ")));
    EXPECT_EQ(names.placeOf("1234", Address::Zone, "2"), QStringLiteral("Boa"));
}

} // namespace
