#include "common/Windows1252.h"

#include <gtest/gtest.h>

namespace vorlen {
namespace {

struct Case
{
    const char16_t* text;
    const char* bytes;
};

class Windows1252Encode : public testing::TestWithParam<Case>
{};

TEST_P(Windows1252Encode, GivesTheCodePageBytes)
{
    EXPECT_EQ(windows1252::encode(QString::fromUtf16(GetParam().text)),
              QByteArray(GetParam().bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Characters, Windows1252Encode,
    testing::Values(Case{u"abc 123", "abc 123"}, Case{u"ação", "a\xE7\xE3o"},
                    Case{u"\u20AC 5", "\x80 5"}, Case{u"\u201Cx\u201D", "\x93x\x94"},
                    Case{u"\u0152\u0178\u2122", "\x8C\x9F\x99"},
                    // Not in the code page: one "?" per character.
                    Case{u"\u0101", "?"}, Case{u"\u4E2D\u6587", "??"}, Case{u"a\U0001F600b", "a?b"},
                    Case{u"\u0080", "?"},
                    // Unassigned bytes travel as the C1 control of the same value.
                    Case{u"\u0081\u009D", "\x81\x9D"}));

TEST(Windows1252, EveryByteSurvivesTheRoundTrip)
{
    QByteArray all;
    for (int byte = 0; byte < 256; ++byte)
        all += static_cast<char>(byte);
    const QString text = windows1252::decode(all);
    EXPECT_EQ(text.size(), 256);
    EXPECT_EQ(text.at(0x80), QChar(0x20AC));
    EXPECT_EQ(text.at(0xE9), QChar(0xE9));
    EXPECT_EQ(windows1252::encode(text), all);
}

} // namespace
} // namespace vorlen
