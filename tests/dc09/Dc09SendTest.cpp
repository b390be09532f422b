// vorlen-send --dc09 against the real DC-09 intake on this host's loopback: what an installer
// sends to try a receiver, and what it is told.
#include "dc09/Dc09Intake.h"
#include "journal/Journal.h"
#include "support/CaseTable.h"
#include "support/TextPrinting.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vorlen;
using namespace vorlen::dc09;

namespace {

const QByteArray hexKey = "00112233445566778899AABBCCDDEEFF";
const QByteArray textKey = "0123456789abcdef0123456789abcdef";

struct SendCase
{
    const char* name;
    QStringList arguments;
    int exitCode;
    // What standard output starts with.
    QString said;
    // "alarm Pânico (SIA PA)" or "event ..." for the journal's entry; empty for none.
    QString entry = {};
};
NAMED_CASE(SendCase);

class VorlenSendDc09 : public testing::TestWithParam<SendCase>
{
protected:
    void SetUp() override
    {
        for (const auto& [name, key] :
             {std::pair{"hex", hexKey}, std::pair{"text", textKey},
              std::pair{"wrong", QByteArray(64, 'F')}, std::pair{"short", QByteArray("ABCD")}}) {
            QFile file(keys.filePath(QLatin1String(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(key + '\n');
        }
        QStringList problems;
        intake = std::make_unique<Dc09Intake>(
            journal, Receiver(AccountKeys::parse("AAAB " + hexKey + "\nCCCC " + textKey + " text\n",
                                                 problems),
                              AccountNames()));
        intake->open(QStringLiteral("127.0.0.1"), 0);
    }

    QString entry()
    {
        for (const JournalEntry& entry : journal.unloggedEntries())
            return QStringLiteral("%1 %2").arg(entry.kind == JournalEntry::Kind::Alarm ? "alarm"
                                                                                       : "event",
                                               QString::fromLatin1(entry.mensagem));
        return {};
    }

    Journal journal;
    std::unique_ptr<Dc09Intake> intake;
    QTemporaryDir keys;
};

TEST_P(VorlenSendDc09, SendsAsAPanelAndSaysHowTheReceiverAnswered)
{
    const SendCase& c = GetParam();
    QStringList arguments{QStringLiteral("--dc09")};
    for (const QString& argument : c.arguments)
        arguments << QString(argument)
                         .replace(QStringLiteral("PORT"), QString::number(intake->localPort()))
                         .replace(QStringLiteral("KEYS/"), keys.path() + QLatin1Char('/'));
    QProcess send;
    send.start(QStringLiteral(VORLEN_SEND), arguments);
    ASSERT_TRUE(send.waitForFinished(20000));
    const QString output = QString::fromLocal8Bit(send.readAllStandardOutput());
    EXPECT_EQ(send.exitCode(), c.exitCode) << send.readAllStandardError().toStdString();
    EXPECT_TRUE(output.startsWith(c.said)) << output.toStdString();
    EXPECT_EQ(entry(), c.entry);
}

const QStringList to{QStringLiteral("127.0.0.1"), QStringLiteral("PORT")};

INSTANTIATE_TEST_SUITE_P(
    Cases, VorlenSendDc09,
    testing::Values(
        SendCase{"SiaInClear", to + QStringList{"1234", "sia:PA:12"}, 0,
                 QStringLiteral("ACK from 127.0.0.1 in "), QStringLiteral("alarm Pânico (SIA PA)")},
        SendCase{"ContactIdOverUdp", QStringList{"--udp"} + to + QStringList{"1234", "cid:1110:3"},
                 0, QStringLiteral("ACK from 127.0.0.1"),
                 QStringLiteral("alarm Incêndio (CID E110)")},
        SendCase{"EncryptedWithAHexKey",
                 QStringList{"--key-file", "KEYS/hex"} + to + QStringList{"AAAB", "sia:RP"}, 0,
                 QStringLiteral("ACK from 127.0.0.1"),
                 QStringLiteral("event Teste periódico (SIA RP)")},
        SendCase{"EncryptedWithATextKey",
                 QStringList{"--key-file", "KEYS/text", "--key-form", "text", "--sequence", "77"} +
                     to + QStringList{"cccc", "cid:3120:1"},
                 0, QStringLiteral("ACK from 127.0.0.1"),
                 QStringLiteral("event Restauração: Pânico (CID R120)")},
        SendCase{"LinkTest",
                 QStringList{"--key-file", "KEYS/hex"} + to + QStringList{"AAAB", "null"}, 0,
                 QStringLiteral("ACK from 127.0.0.1")},
        SendCase{"InClearToAnAccountWithAKey", to + QStringList{"AAAB", "sia:PA"}, 1,
                 QStringLiteral("DUH from 127.0.0.1")},
        SendCase{"WithTheWrongKey",
                 QStringList{"--key-file", "KEYS/wrong"} + to + QStringList{"AAAB", "sia:PA"}, 1,
                 QStringLiteral("DUH from 127.0.0.1")},
        SendCase{"UnknownEvent", to + QStringList{"1234", "panic"}, 2, QString()},
        SendCase{"KeyOfAWrongLength",
                 QStringList{"--key-file", "KEYS/short"} + to + QStringList{"1234", "null"}, 2,
                 QString()},
        SendCase{"NoSuchKeyFile",
                 QStringList{"--key-file", "KEYS/none"} + to + QStringList{"1234", "null"}, 2,
                 QString()},
        SendCase{"MissingArguments", QStringList{"127.0.0.1"}, 2, QString()}),
    vorlen::test::caseName);

} // namespace
