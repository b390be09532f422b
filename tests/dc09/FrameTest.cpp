#include "dc09/Frame.h"

#include "support/CaseTable.h"
#include "support/TextPrinting.h"

#include <gtest/gtest.h>

using namespace vorlen::dc09;

namespace {

// The message of a frame, as the CRC and the length cover it.
const QByteArray siaMessage = "\"SIA-DCS\"0012R1L2#1234[#1234|Nri1/PA012]_14:12:04,09-25-2025";

TEST(Crc16, IsTheArcCrcOfTheCatalogue)
{
    // CRC-16/ARC: poly 0x8005 reflected, init 0, no final xor; its check value.
    EXPECT_EQ(Crc16("123456789"), 0xBB3D);
    EXPECT_EQ(Crc16(""), 0);
}

TEST(Envelope, FramesTheMessageWithItsCrcAndLengthInUpperCaseHex)
{
    const QByteArray frame = Envelope(siaMessage);
    EXPECT_TRUE(frame.startsWith('\n'));
    EXPECT_TRUE(frame.endsWith('\r'));
    EXPECT_EQ(frame.mid(1, 4),
              QByteArray::number(Crc16(siaMessage), 16).toUpper().rightJustified(4, '0'));
    EXPECT_EQ(frame.mid(5, 4), "003C");
    EXPECT_EQ(frame.mid(9, siaMessage.size()), siaMessage);
}

// A frame without its CR, as the listener hands it over.
QByteArray framed(const QByteArray& message)
{
    return Envelope(message).chopped(1);
}

struct FrameCase
{
    const char* name;
    QByteArray bytes;
    Frame::Status status;
    Header header = {};
    QByteArray body = {};
    bool lengthAgrees = true;
};
NAMED_CASE_TABLE(ReadFrameTest, FrameCase);

TEST_P(ReadFrameTest, ReadsWhatTheFrameSays)
{
    const FrameCase& c = GetParam();
    const Frame frame = ReadFrame(c.bytes);
    ASSERT_EQ(frame.status, c.status);
    if (c.status != Frame::Status::Whole)
        return;
    EXPECT_EQ(frame.header.token, c.header.token);
    EXPECT_EQ(frame.header.encrypted, c.header.encrypted);
    EXPECT_EQ(frame.header.sequence, c.header.sequence);
    EXPECT_EQ(frame.header.hasReceiver, c.header.hasReceiver);
    EXPECT_EQ(frame.header.receiver, c.header.receiver);
    EXPECT_EQ(frame.header.hasPrefix, c.header.hasPrefix);
    EXPECT_EQ(frame.header.prefix, c.header.prefix);
    EXPECT_EQ(frame.header.account, c.header.account);
    EXPECT_EQ(frame.body.toByteArray(), c.body);
    EXPECT_EQ(frame.lengthAgrees, c.lengthAgrees);
}

QByteArray lowerCaseCrc(const QByteArray& message)
{
    return framed(message).toLower().left(9) + message;
}

QByteArray withLength(const QByteArray& message, const QByteArray& length)
{
    QByteArray frame = framed(message);
    return frame.replace(5, 4, length);
}

QByteArray withCrcFlipped(const QByteArray& message)
{
    QByteArray frame = framed(message);
    frame[4] = frame[4] == '0' ? '1' : '0';
    return frame;
}

const Header sia{"SIA-DCS", false, "0012", true, "1", true, "2", "1234"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFrameTest,
    testing::Values(
        FrameCase{"Whole", framed(siaMessage), Frame::Status::Whole, sia,
                  "#1234|Nri1/PA012]_14:12:04,09-25-2025"},
        FrameCase{"WithoutItsLineFeed", framed(siaMessage).sliced(1), Frame::Status::Whole, sia,
                  "#1234|Nri1/PA012]_14:12:04,09-25-2025"},
        FrameCase{"AfterLineFeedsAndNuls", QByteArray("\n\0 \n", 4) + framed(siaMessage),
                  Frame::Status::Whole, sia, "#1234|Nri1/PA012]_14:12:04,09-25-2025"},
        FrameCase{"CrcInLowerCase", lowerCaseCrc(siaMessage), Frame::Status::Whole, sia,
                  "#1234|Nri1/PA012]_14:12:04,09-25-2025"},
        // Some panels count otherwise (in decimal, or with the LF): the CRC tells a whole frame.
        FrameCase{"LengthThatDisagrees", withLength(siaMessage, "0060"), Frame::Status::Whole, sia,
                  "#1234|Nri1/PA012]_14:12:04,09-25-2025", false},
        FrameCase{"NoReceiverNorLine", framed("\"NULL\"0000#AAAB[]"), Frame::Status::Whole,
                  Header{"NULL", false, "0000", false, "", false, "", "AAAB"}, "]"},
        FrameCase{"NoAccountInTheHeader",
                  framed("\"SIA-DCS\"4738R0001L0001[#006969|Nri04/OP001NM]"), Frame::Status::Whole,
                  Header{"SIA-DCS", false, "4738", true, "0001", true, "0001", ""},
                  "#006969|Nri04/OP001NM]"},
        FrameCase{"Encrypted", framed("\"*ADM-CID\"6879R0L0#123F[64F7ADD9"), Frame::Status::Whole,
                  Header{"ADM-CID", true, "6879", true, "0", true, "0", "123F"}, "64F7ADD9"},
        FrameCase{
            "LongestFields", framed("\"SIA-DCS\"9999RFFFFFFLFFFFFF#0123456789ABCDEF[|NPA1]"),
            Frame::Status::Whole,
            Header{"SIA-DCS", false, "9999", true, "FFFFFF", true, "FFFFFF", "0123456789ABCDEF"},
            "|NPA1]"},
        FrameCase{"CrcThatDoesNotHold", withCrcFlipped(siaMessage), Frame::Status::BadCrc},
        FrameCase{"MessageChangedOnTheWay", framed(siaMessage).replace("PA012", "PA013"),
                  Frame::Status::BadCrc},
        FrameCase{"Empty", "", Frame::Status::NotAFrame},
        FrameCase{"NoQuoteAfterTheLength", framed(siaMessage).remove(9, 1),
                  Frame::Status::NotAFrame},
        FrameCase{"CrcNotHex", "\nZZZZ003C" + siaMessage, Frame::Status::NotAFrame},
        FrameCase{"ThreeDigitSequence", framed("\"SIA-DCS\"012L0#1234[|NPA1]"),
                  Frame::Status::Unreadable},
        FrameCase{"NoBracket", framed("\"SIA-DCS\"0012L0#1234|NPA1]"), Frame::Status::Unreadable},
        FrameCase{"UnclosedToken", framed("\"SIA-DCS0012L0#1234[|NPA1]"),
                  Frame::Status::Unreadable},
        FrameCase{"AccountSignWithoutAccount", framed("\"SIA-DCS\"0012L0#[|NPA1]"),
                  Frame::Status::Unreadable},
        FrameCase{"AccountTooLong", framed("\"SIA-DCS\"0012L0#0123456789ABCDEF0[|NPA1]"),
                  Frame::Status::Unreadable}),
    vorlen::test::caseName);

} // namespace
