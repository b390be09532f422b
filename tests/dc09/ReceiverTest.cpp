#include "dc09/Receiver.h"

#include "dc09/Messages.h"
#include "dc09/Timestamp.h"
#include "support/CaseTable.h"
#include "support/TextPrinting.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace vorlen::dc09;
using Outcome = Reading::Outcome;

namespace {

const QDateTime now(QDate(2025, 9, 25), QTime(14, 12, 4), Qt::UTC);
const QByteArray key128 = "00112233445566778899AABBCCDDEEFF";
const QByteArray key256Text = "0123456789abcdef0123456789abcdef";

Receiver receiver()
{
    QStringList problems;
    AccountKeys keys = AccountKeys::parse("AAAB " + key128 +
                                              "\n"
                                              "CCCC " +
                                              key256Text +
                                              " text\n"
                                              "DDDD 00 hex\n",
                                          problems);
    AccountNames names = AccountNames::parse("1234 = Escola Norte\n"
                                             "1234 zone 12 = Sala 12\n"
                                             "AAAB zone 1 = Recepção\n",
                                             problems);
    return Receiver(std::move(keys), std::move(names));
}

SecretKey keyOf(const QByteArray& account)
{
    return account == "AAAB"   ? SecretKey(QByteArray::fromHex(key128))
           : account == "CCCC" ? SecretKey(key256Text)
                               : SecretKey(QByteArray(16, 'w'));
}

Header header(const char* token, const QByteArray& account, const QByteArray& sequence = "0042")
{
    return Header{token, false, sequence, true, "1", true, "2", account};
}

// A message as a panel sends it, without its CR; encrypted with the account's key when asked.
QByteArray message(const char* token, const QByteArray& account, const QByteArray& content,
                   bool encrypted = false)
{
    const SecretKey key = keyOf(account);
    return Compose(header(token, account), content, encrypted ? &key : nullptr).chopped(1);
}

QByteArray stamped(const QByteArray& data, const QDateTime& at = now)
{
    return data + "]" + TimestampText(at);
}

struct ReceiverCase
{
    const char* name;
    QByteArray frame;
    Outcome outcome;
    // The answer's token ("ACK", "*ACK", "NAK", "DUH"); empty for none.
    QByteArray answer;
    // "alarm|local|mensagem" for each entry.
    QStringList entries = {};
    bool unknownAccount = false;
    QStringList unknownCodes = {};
};
NAMED_CASE_TABLE(ReceiverTest, ReceiverCase);

QByteArray answerToken(const QByteArray& answer)
{
    const Answer read = ReadAnswer(answer.chopped(1), nullptr);
    return read.readable ? (read.encrypted ? "*" : "") + read.token : QByteArray();
}

TEST_P(ReceiverTest, AnswersAndTakesInAsTheDeskDoes)
{
    const ReceiverCase& c = GetParam();
    const Reading reading = receiver().read(c.frame, now);
    EXPECT_EQ(reading.outcome, c.outcome) << reading.why.toStdString();
    EXPECT_EQ(reading.answer.isEmpty() ? QByteArray() : answerToken(reading.answer), c.answer);
    QStringList entries;
    for (const Entry& entry : reading.entries)
        entries << QStringLiteral("%1|%2|%3")
                       .arg(entry.alarm ? "alarm" : "event", QString::fromLatin1(entry.local),
                            QString::fromLatin1(entry.mensagem));
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(reading.unknownAccount, c.unknownAccount);
    QStringList codes;
    for (const QByteArray& code : reading.unknownCodes)
        codes << QString::fromLatin1(code);
    EXPECT_EQ(codes, c.unknownCodes);
}

const QString panicSala12 = QStringLiteral("alarm|Sala 12|Pânico (SIA PA)");

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverTest,
    testing::Values(
        ReceiverCase{"SiaPanicInClear",
                     message("SIA-DCS", "1234", "#1234|Nri1/PA012]"),
                     Outcome::Events,
                     "ACK",
                     {panicSala12}},
        ReceiverCase{"ContactIdPanic",
                     message("ADM-CID", "1234", "#1234|1120 01 012]"),
                     Outcome::Events,
                     "ACK",
                     {QStringLiteral("alarm|Sala 12|Pânico (CID E120)")}},
        ReceiverCase{"RestoreIsAnEvent",
                     message("ADM-CID", "1234", "#1234|3120 01 012]"),
                     Outcome::Events,
                     "ACK",
                     {QStringLiteral("event|Sala 12|Restauração: Pânico (CID R120)")}},
        ReceiverCase{"PanelText",
                     message("SIA-DCS", "1234", "#1234|NFA3^COZINHA ^]"),
                     Outcome::Events,
                     "ACK",
                     {QStringLiteral("alarm|Escola Norte, zona 3|Incêndio (SIA FA): COZINHA")}},
        ReceiverCase{"SeveralEvents",
                     message("SIA-DCS", "1234", "#1234|NPA12/RP]"),
                     Outcome::Events,
                     "ACK",
                     {panicSala12, QStringLiteral("event|Escola Norte|Teste periódico (SIA RP)")}},
        ReceiverCase{"StaleTimestampInClearIsTaken",
                     message("SIA-DCS", "1234", stamped("#1234|NPA12", now.addDays(-400))),
                     Outcome::Events,
                     "ACK",
                     {panicSala12}},
        ReceiverCase{"UnknownAccountIsTakenAndSaid",
                     message("SIA-DCS", "9999", "#9999|NPA3]"),
                     Outcome::Events,
                     "ACK",
                     {QStringLiteral("alarm|Conta 9999, zona 3|Pânico (SIA PA)")},
                     true},
        ReceiverCase{"UnknownCodeIsTakenAndSaid",
                     message("SIA-DCS", "1234", "#1234|NZX5]"),
                     Outcome::Events,
                     "ACK",
                     {QStringLiteral("event|Escola Norte, zona 5|Código desconhecido (SIA ZX)")},
                     false,
                     {QStringLiteral("SIA ZX")}},
        ReceiverCase{"AccountOnlyInTheData",
                     Envelope("\"SIA-DCS\"4738R0001L0001[#1234|NPA12]").chopped(1),
                     Outcome::Events,
                     "ACK",
                     {panicSala12}},
        ReceiverCase{"LinkTestInClear", message("NULL", "1234", "]"), Outcome::LinkTest, "ACK"},
        ReceiverCase{"EncryptedPanic",
                     message("SIA-DCS", "AAAB", stamped("#AAAB|NPA1"), true),
                     Outcome::Events,
                     "*ACK",
                     {QStringLiteral("alarm|Recepção|Pânico (SIA PA)")}},
        ReceiverCase{"EncryptedWithATextKey",
                     message("ADM-CID", "CCCC", stamped("#CCCC|1110 00 004"), true),
                     Outcome::Events,
                     "*ACK",
                     {QStringLiteral("alarm|Conta CCCC, zona 4|Incêndio (CID E110)")}},
        ReceiverCase{"EncryptedLinkTest", message("NULL", "AAAB", stamped(""), true),
                     Outcome::LinkTest, "*ACK"},
        ReceiverCase{"EncryptedJustInsideThePast",
                     message("SIA-DCS", "AAAB", stamped("|NPA1", now.addSecs(-40)), true),
                     Outcome::Events,
                     "*ACK",
                     {QStringLiteral("alarm|Recepção|Pânico (SIA PA)")}},
        ReceiverCase{"EncryptedTooOld",
                     message("SIA-DCS", "AAAB", stamped("|NPA1", now.addSecs(-41)), true),
                     Outcome::Refused, "NAK"},
        ReceiverCase{"EncryptedTooFarAhead",
                     message("SIA-DCS", "AAAB", stamped("|NPA1", now.addSecs(21)), true),
                     Outcome::Refused, "NAK"},
        ReceiverCase{"EncryptedLinkTestTooOld",
                     message("NULL", "AAAB", stamped("", now.addSecs(-60)), true), Outcome::Refused,
                     "NAK"},
        ReceiverCase{"EncryptedWithoutTimestamp", message("SIA-DCS", "AAAB", "|NPA1]", true),
                     Outcome::Refused, "DUH"},
        ReceiverCase{"AccountChangedOnTheWay",
                     message("SIA-DCS", "BBBB", stamped("|NPA1"), true).replace("#BBBB", "#AAAB"),
                     Outcome::Unanswered, ""},
        ReceiverCase{"InClearForAnAccountWithAKey", message("SIA-DCS", "AAAB", "#AAAB|NPA1]"),
                     Outcome::Refused, "DUH"},
        // The account that the data names is held to its key as the header's is: a message in
        // clear that names an account with a key only in its data, or under another account,
        // or sealed with another account's key, is not that account's.
        ReceiverCase{"InClearForAnAccountWithAKeyNamedOnlyInTheData",
                     Envelope("\"SIA-DCS\"0003R0001L0001[#AAAB|NPA1]").chopped(1), Outcome::Refused,
                     "DUH"},
        ReceiverCase{"InClearForAnAccountWithAKeyUnderAnotherAccount",
                     message("SIA-DCS", "1234", "#AAAB|NPA1]"), Outcome::Refused, "DUH"},
        ReceiverCase{"EncryptedForAnotherAccountWithAKey",
                     message("SIA-DCS", "AAAB", stamped("#CCCC|NPA1"), true), Outcome::Refused,
                     "DUH"},
        ReceiverCase{"EncryptedForAnotherAccountWithoutKey",
                     message("SIA-DCS", "AAAB", stamped("#1234|NPA12"), true),
                     Outcome::Events,
                     "*ACK",
                     {panicSala12}},
        ReceiverCase{"EncryptedForAnAccountWithoutKey",
                     message("SIA-DCS", "EEEE", stamped("|NPA1"), true), Outcome::Refused, "DUH"},
        ReceiverCase{"AccountWhoseKeyLineIsWrong", message("SIA-DCS", "DDDD", "#DDDD|NPA1]"),
                     Outcome::Refused, "DUH"},
        ReceiverCase{"UnknownToken", message("SIA-DC4", "1234", "#1234|NPA1]"), Outcome::Refused,
                     "DUH"},
        ReceiverCase{"UnreadableData", message("SIA-DCS", "1234", "#1234|Nri1]"), Outcome::Refused,
                     "DUH"},
        ReceiverCase{"UnreadableContactId", message("ADM-CID", "1234", "#1234|1120]"),
                     Outcome::Refused, "DUH"},
        ReceiverCase{"NoAccountAnywhere", Envelope("\"SIA-DCS\"0001L0[NPA1]").chopped(1),
                     Outcome::Refused, "DUH"},
        ReceiverCase{"UnreadableHeader", Envelope("\"SIA-DCS\"01L0#1234[NPA1]").chopped(1),
                     Outcome::Refused, "DUH"},
        ReceiverCase{"BadCrcIsNeverAnswered",
                     message("SIA-DCS", "1234", "#1234|NPA12]").replace("PA12", "PA13"),
                     Outcome::Unanswered, ""},
        ReceiverCase{"NotAFrame", "GET / HTTP/1.1", Outcome::Unanswered, ""}),
    vorlen::test::caseName);

// An encrypted message with a key of the wrong account: the CRC holds (it was made for this
// header), but the text cannot be read.
TEST(Receiver, EncryptedWithTheWrongKeyIsUnable)
{
    const SecretKey wrong(QByteArray(16, 'w'));
    const QByteArray frame =
        Compose(header("SIA-DCS", "AAAB"), stamped("|NPA1"), &wrong).chopped(1);
    const Reading reading = receiver().read(frame, now);
    EXPECT_EQ(reading.outcome, Outcome::Refused);
    EXPECT_EQ(answerToken(reading.answer), "DUH");
}

TEST(Receiver, AcknowledgesWithTheMessagesSequenceReceiverLineAndAccount)
{
    const Reading reading = receiver().read(message("SIA-DCS", "1234", "#1234|NPA12]"), now);
    const QByteArray line = reading.answer.chopped(1);
    const Frame answer = ReadFrame(line);
    ASSERT_EQ(answer.status, Frame::Status::Whole);
    EXPECT_EQ(answer.header.sequence, "0042");
    EXPECT_EQ(answer.header.receiver, "1");
    EXPECT_EQ(answer.header.prefix, "2");
    EXPECT_EQ(answer.header.account, "1234");
    EXPECT_EQ(answer.body.toByteArray(), "]");
}

TEST(Receiver, EncryptedAckCarriesTheReceiversTimeUnderTheAccountsKey)
{
    const Reading reading =
        receiver().read(message("SIA-DCS", "AAAB", stamped("|NPA1"), true), now);
    const SecretKey key = keyOf("AAAB");
    const Answer answer = ReadAnswer(reading.answer.chopped(1), &key);
    EXPECT_TRUE(answer.encrypted);
    EXPECT_EQ(answer.token, "ACK");
    EXPECT_EQ(answer.sequence, "0042");
    EXPECT_EQ(answer.time.value_or(QDateTime()), now);
    // Padded to whole blocks: the hex is a multiple of 32 digits.
    const QByteArray line = reading.answer.chopped(1);
    EXPECT_EQ(ReadFrame(line).body.size() % 32, 0);
}

TEST(Receiver, NakCarriesTheReceiversTimeInClear)
{
    const Reading reading =
        receiver().read(message("SIA-DCS", "AAAB", stamped("|NPA1", now.addSecs(-300)), true), now);
    const Answer answer = ReadAnswer(reading.answer.chopped(1), nullptr);
    EXPECT_FALSE(answer.encrypted);
    EXPECT_EQ(answer.token, "NAK");
    EXPECT_EQ(answer.sequence, "0000");
    EXPECT_EQ(answer.time.value_or(QDateTime()), now);
    EXPECT_TRUE(reading.answer.contains("R1L2A0[]_14:12:04,09-25-2025"));
}

// The same message sent again, with a new pad and timestamp, is the same message; another
// sequence number, another account or other data is another one.
TEST(Receiver, AMessageIsKnownWhateverItsPadAndTimestamp)
{
    const Receiver desk = receiver();
    const auto identity = [&](const QByteArray& frame) {
        return desk.read(frame, now).identity;
    };
    const QByteArray first =
        identity(message("SIA-DCS", "AAAB", stamped("|NPA1", now.addSecs(-5)), true));
    EXPECT_FALSE(first.isEmpty());
    EXPECT_EQ(identity(message("SIA-DCS", "AAAB", stamped("|NPA1", now.addSecs(-1)), true)), first);
    const SecretKey key = keyOf("AAAB");
    EXPECT_NE(
        identity(Compose(header("SIA-DCS", "AAAB", "0043"), stamped("|NPA1"), &key).chopped(1)),
        first);
    EXPECT_NE(identity(message("SIA-DCS", "AAAB", stamped("|NPA2"), true)), first);
    EXPECT_NE(identity(message("SIA-DCS", "1234", "#1234|NPA12]")),
              identity(message("SIA-DCS", "1234", "#1234|NPA13]")));
}

} // namespace
