#include "common/EscapedText.h"

#include "common/Diagnostics.h"
#include "support/CaseTable.h"

#include <gtest/gtest.h>
#include <string_view>

namespace vorlen {
namespace {

using namespace std::string_view_literals;

struct Escape
{
    const char* name;
    std::u16string_view text;
    std::u16string_view escaped;
};

QString textOf(std::u16string_view view)
{
    return QString::fromUtf16(view.data(), static_cast<qsizetype>(view.size()));
}

NAMED_CASE_TABLE(ControlsEscaped, Escape);

TEST_P(ControlsEscaped, LeaveOneLineWithoutTerminalSequences)
{
    const QString escaped = withControlsEscaped(textOf(GetParam().text));
    EXPECT_EQ(escaped, textOf(GetParam().escaped));
    for (const QChar character : escaped)
        EXPECT_FALSE(character.category() == QChar::Other_Control ||
                     character.category() == QChar::Separator_Line ||
                     character.category() == QChar::Separator_Paragraph)
            << static_cast<int>(character.unicode());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ControlsEscaped,
    testing::Values(Escape{"Plain", u"Sala 12", u"Sala 12"},
                    Escape{"Accents", u"Recepção — térreo €", u"Recepção — térreo €"},
                    Escape{"Empty", u"", u""},
                    Escape{"CrLf", u"linha 1\r\nvorlen: forjada", u"linha 1\\r\\nvorlen: forjada"},
                    Escape{"Tab", u"a\tb", u"a\\tb"},
                    Escape{"TerminalColour", u"\x1b[31mvermelho\x1b[0m",
                           u"\\x1b[31mvermelho\\x1b[0m"},
                    Escape{"TitleOfTheTerminal", u"\x1b]0;dono\x07", u"\\x1b]0;dono\\x07"},
                    Escape{"Nul", u"a\0b"sv, u"a\\x00b"},
                    Escape{"Backspace", u"senha\b\b\b", u"senha\\x08\\x08\\x08"},
                    Escape{"Delete", u"a\x7f", u"a\\x7f"},
                    Escape{"C1", u"a\u009bb\u0085c", u"a\\x9bb\\x85c"},
                    Escape{"LineSeparator", u"a\u2028b\u2029c", u"a\\u2028b\\u2029c"},
                    // An escape that the text itself holds stays as it is: it is no control.
                    Escape{"BackslashN", u"a\\nb", u"a\\nb"}),
    test::caseName);

// The server's words about a refused entry, a location and a desk's name reach standard error
// through the same handler: one line, whatever they hold.
TEST(DiagnosticLine, EscapesTheControlsOfTheMessageInEveryCategory)
{
    for (const char* category :
         {"vorlen.program", "vorlen.eventlog", "vorlen.site", "vorlen.supervision"}) {
        SCOPED_TRACE(category);
        const QString line =
            DiagnosticLine(category, QStringLiteral("recusada: Sala 3\r\nvorlen: forjada\x1b[2J"));
        EXPECT_FALSE(line.isEmpty());
        EXPECT_FALSE(line.contains(u'\n'));
        EXPECT_FALSE(line.contains(u'\r'));
        EXPECT_FALSE(line.contains(QChar(0x1b)));
        EXPECT_TRUE(line.endsWith(QStringLiteral("Sala 3\\r\\nvorlen: forjada\\x1b[2J")))
            << line.toStdString();
    }
}

TEST(DiagnosticLine, NamesTheSupervisionLikeTheOtherParts)
{
    EXPECT_EQ(DiagnosticLine("vorlen.supervision", QStringLiteral("Sala 12 lost")),
              QStringLiteral("vorlen: supervision: Sala 12 lost"));
    EXPECT_TRUE(DiagnosticLine("qt.core", QStringLiteral("x")).isEmpty());
}

} // namespace
} // namespace vorlen
