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

struct HeartbeatCase
{
    const char* name;
    QByteArray payload;
    bool heartbeat;
    QByteArray local;
    quint32 intervalSeconds;
};

NAMED_CASE_TABLE(HeartbeatTest, HeartbeatCase);

TEST_P(HeartbeatTest, RecognisesTheLocationAndTheInterval)
{
    const HeartbeatCase& c = GetParam();
    ASSERT_EQ(IsHeartbeatDatagram(c.payload), c.heartbeat);
    // A heartbeat is never an alarm.
    EXPECT_FALSE(IsAlarmDatagram(c.payload));
    if (!c.heartbeat)
        return;
    const ButtonBytes button = HeardButton(c.payload);
    EXPECT_TRUE(button.heartbeat);
    EXPECT_EQ(button.local.toByteArray(), c.local);
    EXPECT_EQ(button.intervalSeconds, c.intervalSeconds);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeartbeatTest,
    testing::Values(HeartbeatCase{"TagAlone", "ALIVE", true, "", 0},
                    HeartbeatCase{"LowerCase", "alive" + padded32, false, {}, 0},
                    HeartbeatCase{"FourTagBytes", "ALIV", false, {}, 0},
                    HeartbeatCase{"LocationOnly", "ALIVE" + padded32, true, padded32, 0},
                    HeartbeatCase{"ShortLocation", "ALIVESala", true, "Sala", 0},
                    HeartbeatCase{"Interval", "ALIVE" + padded32 + "90", true, padded32, 90},
                    HeartbeatCase{"OneSecond", "ALIVE" + padded32 + "1", true, padded32, 1},
                    HeartbeatCase{"ADay", "ALIVE" + padded32 + "86400", true, padded32, 86400},
                    HeartbeatCase{"MoreThanADay", "ALIVE" + padded32 + "86401", true, padded32, 0},
                    HeartbeatCase{"Zero", "ALIVE" + padded32 + "0", true, padded32, 0},
                    HeartbeatCase{"LeadingZeros", "ALIVE" + padded32 + "0060", true, padded32, 60},
                    HeartbeatCase{"TooManyDigits", "ALIVE" + padded32 + "0000000060", true,
                                  padded32, 0},
                    HeartbeatCase{"Overflowing", "ALIVE" + padded32 + "99999999999999999999", true,
                                  padded32, 0},
                    HeartbeatCase{"NotDigits", "ALIVE" + padded32 + "9O", true, padded32, 0},
                    HeartbeatCase{"TrailingSpace", "ALIVE" + padded32 + "90 ", true, padded32, 0},
                    HeartbeatCase{"Negative", "ALIVE" + padded32 + "-90", true, padded32, 0}),
    test::caseName);

TEST(AlarmDatagram, AlarmCountsAsHeardWithoutInterval)
{
    // What the button's bytes say is a view into the datagram: the datagram stays.
    const QByteArray datagram = "PANIC" + padded32 + "123";
    const ButtonBytes button = HeardButton(datagram);
    EXPECT_FALSE(button.heartbeat);
    EXPECT_EQ(button.local.toByteArray(), padded32);
    EXPECT_EQ(button.intervalSeconds, 0u);
}

TEST(AlarmDatagram, MadeHeartbeatParsesBack)
{
    for (const quint32 interval : {0u, 90u}) {
        const QByteArray made = MakeHeartbeatDatagram("Sala 12", interval);
        ASSERT_TRUE(IsHeartbeatDatagram(made));
        const ButtonBytes button = HeardButton(made);
        EXPECT_EQ(button.local.toByteArray(), padded32);
        EXPECT_EQ(button.intervalSeconds, interval);
    }
}

// What happens to the datagrams read in one go, in the order it happens: each button heard and
// each alarm stored, one sync, an ACK to each alarm on the disk and to each heartbeat, then one
// wake-up.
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
        [&] { happened << QStringLiteral("wake"); },
        [&](const Datagram& datagram, const ButtonBytes& button) {
            happened << QStringLiteral("hear %1 %2 %3")
                            .arg(datagram.binding.index)
                            .arg(button.heartbeat ? "alive" : "panic")
                            .arg(button.intervalSeconds);
        });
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
                  {"hear 0 panic 0", "store a", "sync", "ack 0 to 4000 ACK", "wake"}},
        BurstCase{"ThreeAlarmsOneSync",
                  {"PANIC" + local32 + "a", "PANIC" + local32 + "b", "PANIC" + local32 + "c"},
                  {true, true, true},
                  true,
                  {"hear 0 panic 0", "store a", "hear 1 panic 0", "store b", "hear 2 panic 0",
                   "store c", "sync", "ack 0 to 4000 ACK", "ack 1 to 4000 ACK", "ack 2 to 4000 ACK",
                   "wake"}},
        BurstCase{"NotAlarmsAmongThem",
                  {"ACK", "PANIC" + local32 + "a", "panic", "PANIC" + local32 + "b"},
                  {true, true},
                  true,
                  {"hear 1 panic 0", "store a", "hear 3 panic 0", "store b", "sync",
                   "ack 1 to 4000 ACK", "ack 3 to 4000 ACK", "wake"}},
        BurstCase{"NothingButOthers", {"ACK", "PANI", "alive", "ALIV"}, {}, true, {}},
        // A full disk: shown, never acknowledged.
        BurstCase{"NotStored",
                  {"PANIC" + local32 + "a"},
                  {false},
                  true,
                  {"hear 0 panic 0", "store a", "wake"}},
        BurstCase{"SomeNotStored",
                  {"PANIC" + local32 + "a", "PANIC" + local32 + "b"},
                  {true, false},
                  true,
                  {"hear 0 panic 0", "store a", "hear 1 panic 0", "store b", "sync",
                   "ack 0 to 4000 ACK", "wake"}},
        BurstCase{"SyncFails",
                  {"PANIC" + local32 + "a", "PANIC" + local32 + "b"},
                  {true, true},
                  false,
                  {"hear 0 panic 0", "store a", "hear 1 panic 0", "store b", "sync", "wake"}},
        // A heartbeat is heard and acknowledged, never stored, synced or shown.
        BurstCase{"Heartbeat",
                  {"ALIVE" + local32 + "90"},
                  {},
                  true,
                  {"hear 0 alive 90", "ack 0 to 4000 ACK"}},
        BurstCase{"HeartbeatWithoutInterval",
                  {"ALIVE" + local32},
                  {},
                  true,
                  {"hear 0 alive 0", "ack 0 to 4000 ACK"}},
        // The journal's trouble is no business of a heartbeat's.
        BurstCase{"HeartbeatBesideAnAlarmNotStored",
                  {"ALIVE" + local32 + "30", "PANIC" + local32 + "a"},
                  {false},
                  true,
                  {"hear 0 alive 30", "hear 1 panic 0", "store a", "ack 0 to 4000 ACK", "wake"}},
        BurstCase{
            "HeartbeatBesideAnAlarmSyncFails",
            {"PANIC" + local32 + "a", "ALIVE" + local32},
            {true},
            false,
            {"hear 0 panic 0", "store a", "hear 1 alive 0", "sync", "ack 1 to 4000 ACK", "wake"}}),
    test::caseName);

} // namespace
