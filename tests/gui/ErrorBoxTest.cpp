#include "gui/ErrorBox.h"

#include "common/Error.h"
#include "support/CaseTable.h"
#include "support/Desktop.h"
#include "support/ErrorBoxReader.h"
#include "support/Wait.h"

#include <QPushButton>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <unistd.h>

using vorlen::ErrorBox;
using namespace std::chrono_literals;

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

// What a function wrote to standard error.
QString standardErrorOf(const std::function<void()>& work)
{
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file.handle(), STDERR_FILENO);
    work();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    file.seek(0);
    return QString::fromUtf8(file.readAll());
}

struct ThrownCase
{
    const char* name;
    std::function<void()> thrower;
    QString shown;
    QString onStandardError;
    QString details; // behind "Show Details..."
};

NAMED_CASE_TABLE(ErrorBoxException, ThrownCase);

// The operator reads our own messages; what a library throws is no text for the operator and
// goes to standard error, for the administrator.
TEST_P(ErrorBoxException, ShowsOurMessagesAndOnlyOurs)
{
    vorlen::test::ErrorBoxReader boxes;
    const QString written = standardErrorOf([] {
        try {
            GetParam().thrower();
        } catch (...) {
            ErrorBox::showCurrentException();
        }
    });
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], GetParam().shown);
    EXPECT_EQ(boxes.details[0], GetParam().details);
    EXPECT_TRUE(written.contains(GetParam().onStandardError)) << written.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Thrown, ErrorBoxException,
    testing::Values(
        ThrownCase{"Ours", [] { throw vorlen::Error(QStringLiteral("Transaction is not active")); },
                   QStringLiteral("Transaction is not active."),
                   QStringLiteral("Transaction is not active."), QString()},
        // The text stays the design's; why, and what to do, wait behind the button.
        ThrownCase{"OursWithDetails",
                   [] {
                       throw vorlen::Error(QStringLiteral("Transaction is not active"),
                                           QStringLiteral("The settings file cannot be read."));
                   },
                   QStringLiteral("Transaction is not active."),
                   QStringLiteral("Transaction is not active."),
                   QStringLiteral("The settings file cannot be read.")},
        ThrownCase{"Standard", [] { throw std::runtime_error("vector::_M_range_check: 7 >= 3"); },
                   QString(), QStringLiteral("vector::_M_range_check: 7 >= 3"), QString()},
        ThrownCase{"Anything", [] { throw 42; }, QString(), QString(), QString()}),
    vorlen::test::caseName);

// While a box is up over one window, every other window of the program still takes clicks.
TEST(ErrorBoxModality, BlocksOnlyTheWindowItConcerns)
{
    QWidget concerned;
    concerned.resize(300, 200);
    concerned.show();
    QPushButton other(QStringLiteral("Silenciar"));
    other.resize(120, 30);
    other.move(400, 0);
    other.show();
    int clicks = 0;
    QObject::connect(&other, &QPushButton::clicked, [&] { ++clicks; });
    ASSERT_TRUE(
        vorlen::test::waitUntil([&] { return other.isVisible() && concerned.isVisible(); }));

    bool boxWasUp = false;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(vorlen::test::waitUntil([&] {
            return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
        }));
        boxWasUp = true;
        // A real click, through the window system, where a modal box would block it.
        vorlen::test::desktop::clickAt(QString::number(other.winId()), QPoint(60, 15));
        vorlen::test::waitUntil([&] { return clicks == 1; }, 3s);
        QApplication::activeModalWidget()->close();
    });
    ErrorBox::show(QStringLiteral("Unable to complete network request"), &concerned);
    EXPECT_TRUE(boxWasUp);
    EXPECT_EQ(clicks, 1);
}

} // namespace
