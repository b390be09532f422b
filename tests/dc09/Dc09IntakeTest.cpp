#include "dc09/Dc09Intake.h"

#include "dc09/FrameSocket.h"
#include "dc09/Messages.h"
#include "dc09/Timestamp.h"
#include "journal/Journal.h"
#include "support/TextPrinting.h"
#include "support/Wait.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mutex>
#include <random>

using namespace vorlen;
using namespace vorlen::dc09;
using namespace vorlen::test;
using namespace std::chrono_literals;

namespace {

const QByteArray key128 = "00112233445566778899AABBCCDDEEFF";

dc09::Receiver deskReceiver()
{
    QStringList problems;
    AccountKeys keys = AccountKeys::parse("AAAB " + key128 + "\n", problems);
    AccountNames names = AccountNames::parse("1234 = Escola Norte\n"
                                             "1234 zone 12 = Sala 12\n"
                                             "AAAB = Portaria\n",
                                             problems);
    return dc09::Receiver(std::move(keys), std::move(names));
}

QByteArray frame(const char* token, const QByteArray& account, const QByteArray& sequence,
                 const QByteArray& data, bool encrypted = false,
                 const QDateTime& stamp = QDateTime::currentDateTimeUtc())
{
    const SecretKey key(QByteArray::fromHex(key128));
    const Header header{token, false, sequence, true, "0", true, "0", account};
    return Compose(header, data + "]" + (encrypted ? TimestampText(stamp) : QByteArray()),
                   encrypted ? &key : nullptr);
}

QByteArray tokenOf(const std::optional<QByteArray>& answer)
{
    if (!answer)
        return "none";
    const Answer read = ReadAnswer(answer->chopped(1), nullptr);
    return (read.encrypted ? "*" : "") + read.token;
}

// The intake on loopback, with a journal in a folder of its own, recording whom it heard and what
// it said.
class Dc09Taking : public testing::Test
{
protected:
    void SetUp() override { open(Journal::defaultMaxWaiting); }

    void open(std::size_t maxWaiting)
    {
        journal = std::make_unique<Journal>(folder.filePath(QStringLiteral("journal")), maxWaiting);
        intake = std::make_unique<Dc09Intake>(*journal, deskReceiver());
        intake->setHearing([this](const ButtonHeard& heard) {
            std::lock_guard lock(mutex);
            hearings.push_back(heard);
        });
        QObject::connect(intake.get(), &Dc09Intake::alarmsStored, [this] { ++alarmsStored; });
        QObject::connect(intake.get(), &Dc09Intake::entriesStored, [this] { ++entriesStored; });
        QObject::connect(intake.get(), &Dc09Intake::unknownHeard,
                         [this](const QString& message) { told << message; });
        intake->open(QStringLiteral("127.0.0.1"), 0);
    }

    std::vector<ButtonHeard> heard()
    {
        std::lock_guard lock(mutex);
        return hearings;
    }

    FrameSocket tcp() { return FrameSocket::tcp(intake->localPort()); }
    FrameSocket udp() { return FrameSocket::udp(intake->localPort()); }

    QTemporaryDir folder;
    std::unique_ptr<Journal> journal;
    std::unique_ptr<Dc09Intake> intake;
    std::mutex mutex;
    std::vector<ButtonHeard> hearings;
    int alarmsStored = 0;
    int entriesStored = 0;
    QStringList told;
};

TEST_F(Dc09Taking, APanicIsStoredThenAcknowledgedAndWaitsToBeShown)
{
    FrameSocket panel = tcp();
    panel.send(frame("SIA-DCS", "1234", "0001", "#1234|Nri1/PA12"));
    EXPECT_EQ(tokenOf(panel.next()), "ACK");
    const std::vector<JournalEntry> alarms = journal->unshownAlarms();
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0].local, "Sala 12");
    EXPECT_EQ(alarms[0].mensagem, QStringLiteral("Pânico (SIA PA)").toLatin1());
    EXPECT_TRUE(waitUntil([&] { return alarmsStored == 1 && entriesStored == 1; }));
    ASSERT_EQ(heard().size(), 1u);
    EXPECT_EQ(heard()[0].button, QStringLiteral("Escola Norte"));
    EXPECT_EQ(heard()[0].address, QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(heard()[0].heartbeat);
}

TEST_F(Dc09Taking, AnotherEventIsLoggedWithoutAWindow)
{
    FrameSocket panel = udp();
    panel.send(frame("ADM-CID", "1234", "0002", "#1234|1602 00 000"));
    EXPECT_EQ(tokenOf(panel.next()), "ACK");
    EXPECT_TRUE(journal->unshownAlarms().empty());
    const std::vector<JournalEntry> entries = journal->unloggedEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, JournalEntry::Kind::Program);
    EXPECT_EQ(entries[0].local, "Escola Norte");
    EXPECT_EQ(entries[0].mensagem, "Teste peri\xf3"
                                   "dico (CID E602)");
    EXPECT_TRUE(waitUntil([&] { return entriesStored == 1; }));
    settle(100ms);
    EXPECT_EQ(alarmsStored, 0);
}

// The panel missed the ACK and sends the same message again, over the other path, with a new pad
// and timestamp: it is acknowledged again and kept once.
TEST_F(Dc09Taking, ARetransmissionIsAcknowledgedAgainAndKeptOnce)
{
    FrameSocket overTcp = tcp();
    FrameSocket overUdp = udp();
    overTcp.send(frame("SIA-DCS", "AAAB", "0007", "|NPA1", true));
    EXPECT_EQ(tokenOf(overTcp.next()), "*ACK");
    overUdp.send(frame("SIA-DCS", "AAAB", "0007", "|NPA1", true));
    EXPECT_EQ(tokenOf(overUdp.next()), "*ACK");
    EXPECT_EQ(journal->unshownAlarms().size(), 1u);
    // The next message of the panel is another one.
    overTcp.send(frame("SIA-DCS", "AAAB", "0008", "|NPA1", true));
    EXPECT_EQ(tokenOf(overTcp.next()), "*ACK");
    EXPECT_EQ(journal->unshownAlarms().size(), 2u);
}

TEST_F(Dc09Taking, ARetransmissionReadInTheSameGoWaitsForTheSameSync)
{
    FrameSocket panel = tcp();
    const QByteArray message = frame("SIA-DCS", "1234", "0003", "#1234|NPA12");
    panel.send(message + message);
    EXPECT_EQ(tokenOf(panel.next()), "ACK");
    EXPECT_EQ(tokenOf(panel.next()), "ACK");
    EXPECT_EQ(journal->unshownAlarms().size(), 1u);
}

// The first link test of a run is heard; from the second on, the gap between them is the
// interval that the account is supervised by.
TEST_F(Dc09Taking, ALinkTestIsAnsweredAndHeardAsAHeartbeatButNeverStored)
{
    FrameSocket panel = tcp();
    panel.send(frame("NULL", "AAAB", "0000", "", true));
    EXPECT_EQ(tokenOf(panel.next()), "*ACK");
    settle(1100ms);
    panel.send(frame("NULL", "AAAB", "0000", "", true));
    EXPECT_EQ(tokenOf(panel.next()), "*ACK");
    ASSERT_EQ(heard().size(), 2u);
    EXPECT_EQ(heard()[0].button, QStringLiteral("Portaria"));
    EXPECT_FALSE(heard()[0].heartbeat);
    EXPECT_TRUE(heard()[1].heartbeat);
    // A second, rounded up: 2 s unless the machine held the second test back.
    EXPECT_GE(heard()[1].intervalSeconds, 2u);
    EXPECT_LE(heard()[1].intervalSeconds, 5u);
    EXPECT_TRUE(journal->unloggedEntries().empty());
}

TEST_F(Dc09Taking, AStaleEncryptedMessageGetsNakAndIsNeitherStoredNorHeard)
{
    FrameSocket panel = tcp();
    panel.send(frame("SIA-DCS", "AAAB", "0004", "|NPA1", true,
                     QDateTime::currentDateTimeUtc().addSecs(-120)));
    EXPECT_EQ(tokenOf(panel.next()), "NAK");
    EXPECT_TRUE(journal->unloggedEntries().empty());
    EXPECT_TRUE(heard().empty());
}

TEST_F(Dc09Taking, WhatCannotBeReadGetsDuhAndADamagedFrameNothing)
{
    FrameSocket panel = tcp();
    panel.send(frame("SIA-DCS", "AAAB", "0005", "#AAAB|NPA1"));
    EXPECT_EQ(tokenOf(panel.next()), "DUH");
    panel.send(frame("SIA-DCS", "1234", "0006", "#1234|NPA1").replace("PA1", "PA2"));
    EXPECT_EQ(tokenOf(panel.next(500ms)), "none");
    EXPECT_TRUE(journal->unloggedEntries().empty());
}

TEST_F(Dc09Taking, AnUnknownAccountAndAnUnknownCodeAreToldOnceAndLogged)
{
    FrameSocket panel = tcp();
    for (const char* sequence : {"0001", "0002"}) {
        panel.send(frame("SIA-DCS", "9999", sequence, "#9999|NPA3"));
        EXPECT_EQ(tokenOf(panel.next()), "ACK");
    }
    panel.send(frame("SIA-DCS", "1234", "0003", "#1234|NZX1"));
    EXPECT_EQ(tokenOf(panel.next()), "ACK");
    ASSERT_TRUE(
        waitUntil([&] { return told.join('\n').count(QStringLiteral("desconhecid")) == 2; }));
    settle(200ms);
    const QString said = told.join('\n');
    EXPECT_EQ(said.count(QStringLiteral("Conta DC-09 desconhecida: 9999")), 1)
        << said.toStdString();
    EXPECT_EQ(said.count(QStringLiteral("Código DC-09 desconhecido: SIA ZX")), 1);
    EXPECT_EQ(journal->unshownAlarms().size(), 2u);
    EXPECT_EQ(journal->unloggedEntries().size(), 3u);
}

// A sender that makes up an account for every message is told of a score of times, then once more
// that the rest goes unsaid; every event is logged all the same.
TEST_F(Dc09Taking, MadeUpAccountsAreToldOfAFewTimesOnly)
{
    FrameSocket panel = tcp();
    for (int n = 0; n < 40; ++n) {
        const QByteArray account = "9" + QByteArray::number(n).rightJustified(3, '0');
        panel.send(frame("SIA-DCS", account, "0001", "#" + account + "|NRP"));
        ASSERT_EQ(tokenOf(panel.next()), "ACK") << n;
    }
    ASSERT_TRUE(waitUntil([&] { return told.join('\n').contains(QStringLiteral("sem aviso")); }));
    settle(200ms);
    const QString said = told.join('\n');
    EXPECT_EQ(said.count(QStringLiteral("Conta DC-09 desconhecida")), Dc09Intake::mostToldOperator);
    EXPECT_EQ(said.count(QStringLiteral("sem aviso")), 1);
    EXPECT_EQ(journal->unloggedEntries().size(), 40u);
}

// Whatever a sender sends: random bytes over many connections and in datagrams are never answered
// nor stored, and the next panel is served as ever.
TEST_F(Dc09Taking, ARandomFloodIsNeitherAnsweredNorStoredAndThePanelAfterIsServed)
{
    std::mt19937 random(34);
    const auto noise = [&](int size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& c : bytes)
            c = static_cast<char>(random() % 7 == 0 ? '\r' : random() % 256);
        return bytes;
    };
    std::vector<FrameSocket> senders;
    for (int i = 0; i < 20; ++i) {
        senders.push_back(tcp());
        for (int chunk = 0; chunk < 16; ++chunk)
            senders.back().send(noise(4096));
    }
    FrameSocket datagrams = udp();
    for (int i = 0; i < 1000; ++i)
        datagrams.send(noise(static_cast<int>(random() % 1500)));
    for (FrameSocket& sender : senders)
        EXPECT_EQ(tokenOf(sender.next(100ms)), "none");
    EXPECT_EQ(tokenOf(datagrams.next(100ms)), "none");
    FrameSocket panel = tcp();
    panel.send(frame("SIA-DCS", "1234", "0001", "#1234|NPA12"));
    EXPECT_EQ(tokenOf(panel.next()), "ACK");
    EXPECT_EQ(journal->unloggedEntries().size(), 1u);
    EXPECT_LE(intake->listener().connectionCount(), 21u);
}

// Past the journal's bound an event is not on the disk: no ACK, so its panel sends it again; it is
// still shown and logged from memory.
TEST_F(Dc09Taking, PastTheJournalsBoundAnEventGetsNoAck)
{
    intake.reset();
    open(1);
    FrameSocket panel = tcp();
    panel.send(frame("SIA-DCS", "1234", "0001", "#1234|NPA12"));
    EXPECT_EQ(tokenOf(panel.next()), "ACK");
    panel.send(frame("SIA-DCS", "1234", "0002", "#1234|NPA12"));
    EXPECT_EQ(tokenOf(panel.next(1s)), "none");
    EXPECT_EQ(journal->unshownAlarms().size(), 2u);
}

} // namespace
