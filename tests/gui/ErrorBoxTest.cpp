#include "gui/ErrorBox.h"

#include <gtest/gtest.h>

using vorlen::ErrorBox;

namespace {

struct TextCase
{
    QString message;
    QString shown;
};

class ErrorBoxText : public testing::TestWithParam<TextCase>
{};

TEST_P(ErrorBoxText, AddsAFullStopOnlyAfterCharactersAboveIt)
{
    EXPECT_EQ(ErrorBox::text(GetParam().message), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ErrorBoxText,
    testing::Values(
        TextCase{"Transaction is not active", "Transaction is not active."},
        TextCase{"Socket Error # 98\nAddress in use", "Socket Error # 98\nAddress in use."},
        TextCase{"ends in digit 7", "ends in digit 7."},
        TextCase{"ends in colon:", "ends in colon:."}, TextCase{"question?", "question?."},
        TextCase{"Could not bind socket. Address and port are already in use.",
                 "Could not bind socket. Address and port are already in use."},
        TextCase{"exclaimed!", "exclaimed!"}, TextCase{"(parenthesis)", "(parenthesis)"},
        TextCase{"trailing space ", "trailing space "}, TextCase{"dash-", "dash-"},
        TextCase{"", ""}, TextCase{QStringLiteral("acentuação"), QStringLiteral("acentuação.")}));

struct TitleCase
{
    QString path;
    QString title;
};

class ApplicationTitle : public testing::TestWithParam<TitleCase>
{};

TEST_P(ApplicationTitle, ComesFromTheExecutableName)
{
    EXPECT_EQ(ErrorBox::applicationTitle(GetParam().path), GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(Paths, ApplicationTitle,
                         testing::Values(TitleCase{"/usr/bin/vorlen", "vorlen"},
                                         TitleCase{"/opt/x/VORLEN", "Vorlen"},
                                         TitleCase{"/opt/x/Vorlen.exe", "Vorlen"},
                                         TitleCase{"/opt/x/VORLEN.EXE", "Vorlen"},
                                         TitleCase{"/opt/x.d/vorlen.bin.old", "vorlen"},
                                         TitleCase{"/opt/x/V", "V"}));

} // namespace
