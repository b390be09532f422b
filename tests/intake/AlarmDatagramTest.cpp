#include "intake/AlarmDatagram.h"

#include "intake/AlarmReception.h"
#include "support/CaseTable.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace vorlen;

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values)
        result.append(static_cast<char>(v));
    return result;
}

QString chars(std::initializer_list<char16_t> codes)
{
    QString result;
    for (char16_t c : codes)
        result.append(QChar(c));
    return result;
}

struct DatagramCase
{
    const char* name;
    QByteArray payload;
    std::optional<Alarm> expected; // nothing: not an alarm datagram
};

NAMED_CASE_TABLE(DatagramTest, DatagramCase);

TEST_P(DatagramTest, RecognisesAndSplits)
{
    const DatagramCase& c = GetParam();
    ASSERT_EQ(IsAlarmDatagram(c.payload), c.expected.has_value());
    if (!c.expected)
        return;
    const Alarm alarm = ParseAlarm(c.payload);
    EXPECT_EQ(alarm.Local, c.expected->Local);
    EXPECT_EQ(alarm.Mensagem, c.expected->Mensagem);
    for (const QString& text : {alarm.Local, alarm.Mensagem})
        for (QChar ch : text)
            EXPECT_LE(ch.unicode(), 0xFF);
}

const QByteArray padded32 = QByteArray("Sala 12").leftJustified(32, ' ');
const QByteArray nulPadded32 = QByteArray("Sala 12").leftJustified(32, '\0');

INSTANTIATE_TEST_SUITE_P(
    Cases, DatagramTest,
    testing::Values(
        DatagramCase{"Empty", {}, std::nullopt}, DatagramCase{"FourTagBytes", "PANI", std::nullopt},
        DatagramCase{"Acknowledgement", "ACK", std::nullopt},
        DatagramCase{"LowerCase", "panic", std::nullopt},
        DatagramCase{"MixedCase", "PaNiC and more", std::nullopt},
        DatagramCase{"LeadingSpace", " PANIC", std::nullopt},
        DatagramCase{"NulInTag", bytes({'P', 'A', 0, 'I', 'C'}), std::nullopt},
        DatagramCase{"TagAlone", "PANIC", Alarm{"", ""}},
        DatagramCase{"OneLocationByte", "PANICX", Alarm{"X", ""}},
        DatagramCase{"ThirtySixBytes", "PANIC" + QByteArray(31, 'L'), Alarm{QString(31, 'L'), ""}},
        DatagramCase{"ThirtySevenBytes", "PANIC" + QByteArray(32, 'L'),
                     Alarm{QString(32, 'L'), ""}},
        DatagramCase{"ThirtyEightBytes", "PANIC" + QByteArray(32, 'L') + "M",
                     Alarm{QString(32, 'L'), "M"}},
        // Without padding, the message's start becomes part of the fixed-width location.
        DatagramCase{"UnpaddedLocation", "PANIC" + QByteArray(10, 'l') + QByteArray(20, 'm'),
                     Alarm{QString(10, 'l') + QString(20, 'm'), ""}},
        DatagramCase{"Latin1Byte", bytes({'P', 'A', 'N', 'I', 'C', 0xE9}),
                     Alarm{chars({0xE9}), ""}},
        DatagramCase{"Utf8PairIsTwoCharacters", bytes({'P', 'A', 'N', 'I', 'C', 0xC3, 0xA9}),
                     Alarm{chars({0xC3, 0xA9}), ""}},
        DatagramCase{"SpacePaddingKept", "PANIC" + padded32 + "Socorro",
                     Alarm{QString::fromLatin1(padded32), "Socorro"}},
        DatagramCase{"NulPaddingKept", "PANIC" + nulPadded32 + QByteArray("a\0b", 3),
                     Alarm{QString::fromLatin1(nulPadded32), chars({'a', 0, 'b'})}},
        DatagramCase{"ControlAndHighBytes",
                     "PANIC" + padded32 + bytes({0x01, 0x0A, 0x7F, 0x80, 0xFF}),
                     Alarm{QString::fromLatin1(padded32), chars({0x01, 0x0A, 0x7F, 0x80, 0xFF})}},
        DatagramCase{"LargestDatagram", "PANIC" + QByteArray(32, 'L') + QByteArray(8155, 'M'),
                     Alarm{QString(32, 'L'), QString(8155, 'M')}}),
    test::caseName);

TEST(AlarmDatagram, SameDatagramTwiceGivesEqualAlarms)
{
    const QByteArray datagram = "PANIC" + padded32 + "Socorro";
    EXPECT_EQ(ParseAlarm(datagram), ParseAlarm(datagram));
}

TEST(AlarmDatagram, MadeDatagramParsesBack)
{
    const QByteArray datagram = MakeAlarmDatagram("Sala 12", "Socorro\xE9");
    ASSERT_EQ(datagram.size(), 37 + 8);
    EXPECT_EQ(ParseAlarm(datagram),
              (Alarm{QString::fromLatin1(padded32), QString::fromLatin1("Socorro\xE9")}));
}

// What happens to the datagrams read in one go, in the order it happens: each alarm stored, one
// sync, an ACK to each alarm on the disk, then one wake-up.
struct BurstCase
{
    const char* name;
    std::vector<QByteArray> payloads;
    // Whether the store keeps each alarm in the file, in the order the alarms come.
    std::vector<bool> stored;
    bool syncWorks;
    QStringList expected;
};

NAMED_CASE_TABLE(ReceivedBurst, BurstCase);

TEST_P(ReceivedBurst, IsOnTheDiskBeforeItsAcksAndShownEvenWhenNotStored)
{
    const BurstCase& c = GetParam();
    QStringList happened;
    struct Binding
    {
        QStringList* log;
        int index;
        bool sendToPeer(quint16 port, QByteArrayView payload) const
        {
            *log << QStringLiteral("ack %1 to %2 %3")
                        .arg(index)
                        .arg(port)
                        .arg(QString::fromLatin1(payload.toByteArray()));
            return true;
        }
    };
    struct Datagram
    {
        QByteArrayView payload;
        Binding binding;
    };
    std::vector<Datagram> datagrams;
    for (std::size_t i = 0; i < c.payloads.size(); ++i)
        datagrams.push_back({c.payloads[i], Binding{&happened, static_cast<int>(i)}});
    std::size_t alarm = 0;
    ReceiveAlarmDatagrams(
        datagrams,
        [&](const AlarmBytes& bytes) {
            happened << QStringLiteral("store %1").arg(QString::fromLatin1(bytes.mensagem));
            return c.stored.at(alarm++);
        },
        [&] {
            happened << QStringLiteral("sync");
            return c.syncWorks;
        },
        [&] { happened << QStringLiteral("wake"); });
    EXPECT_EQ(happened, c.expected);
}

const QByteArray local32(32, ' ');

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceivedBurst,
    testing::Values(
        BurstCase{"OneAlarm",
                  {"PANIC" + local32 + "a"},
                  {true},
                  true,
                  {"store a", "sync", "ack 0 to 4000 ACK", "wake"}},
        BurstCase{"ThreeAlarmsOneSync",
                  {"PANIC" + local32 + "a", "PANIC" + local32 + "b", "PANIC" + local32 + "c"},
                  {true, true, true},
                  true,
                  {"store a", "store b", "store c", "sync", "ack 0 to 4000 ACK",
                   "ack 1 to 4000 ACK", "ack 2 to 4000 ACK", "wake"}},
        BurstCase{"NotAlarmsAmongThem",
                  {"ACK", "PANIC" + local32 + "a", "panic", "PANIC" + local32 + "b"},
                  {true, true},
                  true,
                  {"store a", "store b", "sync", "ack 1 to 4000 ACK", "ack 3 to 4000 ACK", "wake"}},
        BurstCase{"NothingButOthers", {"ACK", "PANI"}, {}, true, {}},
        // A full disk: shown, never acknowledged.
        BurstCase{"NotStored", {"PANIC" + local32 + "a"}, {false}, true, {"store a", "wake"}},
        BurstCase{"SomeNotStored",
                  {"PANIC" + local32 + "a", "PANIC" + local32 + "b"},
                  {true, false},
                  true,
                  {"store a", "store b", "sync", "ack 0 to 4000 ACK", "wake"}},
        BurstCase{"SyncFails",
                  {"PANIC" + local32 + "a", "PANIC" + local32 + "b"},
                  {true, true},
                  false,
                  {"store a", "store b", "sync", "wake"}}),
    test::caseName);

} // namespace
