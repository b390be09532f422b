#include "alarm/AlarmDatagram.h"

#include <gtest/gtest.h>
#include <optional>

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

class DatagramTest : public testing::TestWithParam<DatagramCase>
{};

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
    [](const testing::TestParamInfo<DatagramCase>& info) { return info.param.name; });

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

} // namespace
