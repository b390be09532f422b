// The frames that the independent DC-09 receiver library of ../shared/peers keeps from real panels
// (its test cases), read where they lie at test time, against Vorlen's receiver: strict about the
// CRC, lenient about the rest, and reading each event as that library does.
#include "dc09/Content.h"
#include "dc09/Messages.h"
#include "dc09/Receiver.h"
#include "support/TextPrinting.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>
#include <vector>

using namespace vorlen::dc09;
using Outcome = Reading::Outcome;

namespace {

struct CapturedFrame
{
    std::string name;
    QByteArray line;
    QByteArray account;
    QByteArray code;
    // The library cannot read it.
    bool error = false;
    bool extended = false;
    bool encrypted = false;
};

struct Captured
{
    std::vector<CapturedFrame> frames;
    QByteArray key;
};

// What the library's cases hold, by the helper beside this file; empty when it could not run.
Captured readCaptured(QString& failure)
{
    QProcess helper;
    helper.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(VORLEN_DC09_PEER_FRAMES), QStringLiteral(VORLEN_DC09_PEERS)});
    if (!helper.waitForFinished(60000) || helper.exitCode() != 0) {
        failure = QString::fromLocal8Bit(helper.readAllStandardError());
        return {};
    }
    Captured captured;
    for (const QByteArray& line : helper.readAllStandardOutput().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.contains(QStringLiteral("key"))) {
            captured.key = object.value(QStringLiteral("key")).toString().toLatin1();
            continue;
        }
        if (object.isEmpty())
            continue;
        const auto text = [&](const char* field) {
            return object.value(QLatin1String(field)).toString().toLatin1();
        };
        captured.frames.push_back({text("name").toStdString(), text("line"), text("account"),
                                   text("code"), object.value(QStringLiteral("error")).toBool(),
                                   object.value(QStringLiteral("extended")).toBool(),
                                   object.value(QStringLiteral("encrypted")).toBool()});
    }
    return captured;
}

// The library's events that the desk shows as alarms.
bool isAlarmCode(const QByteArray& code)
{
    return QByteArrayList{"PA", "HA", "MA", "QA", "FA", "KA"}.contains(code);
}

class PeerFrames : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!QFileInfo(QStringLiteral(VORLEN_DC09_PEERS)).isDir())
            GTEST_SKIP() << "skipped: no DC-09 peer";
        QString failure;
        captured = readCaptured(failure);
        ASSERT_FALSE(captured.frames.empty()) << failure.toStdString();
        // The accounts of the encrypted frames take the library's key as it does: its text. The
        // library's cases send in clear for some of the same accounts: those are read by a desk
        // without keys, since a desk takes an account with a key only encrypted.
        QByteArray keys;
        for (const CapturedFrame& frame : captured.frames)
            if (frame.encrypted)
                keys += frame.account + ' ' + captured.key + " text\n";
        QStringList problems;
        withKeys.emplace(AccountKeys::parse(keys, problems), AccountNames());
        ASSERT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();
    }

    // The moment the frame says it was sent, so that its timestamp is inside the window; now for
    // one that says none or cannot be read.
    QDateTime sentAt(const QByteArray& line) const
    {
        const Frame frame = ReadFrame(line);
        QByteArray clear = frame.body.toByteArray();
        if (frame.header.encrypted) {
            const SecretKey key(captured.key);
            clear = WithoutPad(Decrypt(key, QByteArray::fromHex(clear)).value_or("")).toByteArray();
        }
        return ReadContent(clear).timestamp.value_or(QDateTime::currentDateTimeUtc());
    }

    Reading read(const QByteArray& line) const
    {
        const Receiver& desk = ReadFrame(line).header.encrypted ? *withKeys : inClear;
        return desk.read(line, sentAt(line));
    }

    // The frame's message, from its ID token on, in a frame of its own whose CRC and length hold.
    static QByteArray reEnveloped(const QByteArray& line)
    {
        return Envelope(line.sliced(line.indexOf('"'))).chopped(1);
    }

    // The reading takes the frame's account and event as the library does.
    void expectTakenAsTheLibrary(const CapturedFrame& frame, const Reading& reading) const
    {
        ASSERT_EQ(reading.outcome, Outcome::Events) << reading.why.toStdString();
        EXPECT_EQ(reading.account, frame.account);
        ASSERT_FALSE(reading.entries.empty());
        const Entry& first = reading.entries.front();
        const std::string mensagem = first.mensagem.toStdString();
        if (frame.line.contains("\"SIA-DCS\"")) {
            EXPECT_TRUE(first.mensagem.contains("(SIA " + frame.code + ")")) << mensagem;
        }
        EXPECT_EQ(first.alarm, isAlarmCode(frame.code)) << mensagem;
        // The frame's views point into its line: the line lives as long as they are read.
        const QByteArray enveloped = reEnveloped(frame.line);
        const Frame read = ReadFrame(enveloped);
        EXPECT_EQ(!ReadContent(read.body).extended.empty(), frame.extended);
    }

    Captured captured;
    std::optional<Receiver> withKeys;
    Receiver inClear{AccountKeys(), AccountNames()};
};

TEST_F(PeerFrames, AsCapturedOnlyAFrameWhoseCrcHoldsIsAnswered)
{
    for (const CapturedFrame& frame : captured.frames) {
        SCOPED_TRACE(frame.name);
        const Frame::Status status = ReadFrame(frame.line).status;
        const Reading reading = read(frame.line);
        const bool checked = status != Frame::Status::NotAFrame && status != Frame::Status::BadCrc;
        EXPECT_EQ(reading.outcome != Outcome::Unanswered, checked);
        EXPECT_EQ(!reading.answer.isEmpty(), checked);
    }
}

TEST_F(PeerFrames, AsCapturedAFrameWhoseCrcHoldsIsTakenAsTheLibraryTakesIt)
{
    int taken = 0;
    for (const CapturedFrame& frame : captured.frames) {
        SCOPED_TRACE(frame.name);
        if (ReadFrame(frame.line).status != Frame::Status::Whole || frame.error)
            continue;
        const Reading reading = read(frame.line);
        if (frame.encrypted) {
            // Taken when the library's key reads it, DUH when that key is not the panel's.
            const bool readable =
                reading.outcome == Outcome::Events || reading.outcome == Outcome::LinkTest;
            EXPECT_TRUE(readable || ReadAnswer(reading.answer.chopped(1), nullptr).token == "DUH");
            taken += readable;
            continue;
        }
        expectTakenAsTheLibrary(frame, reading);
        ++taken;
    }
    EXPECT_GE(taken, 4);
}

// The frames whose CRC was lost when they were written down (their accounts made anonymous)
// still say what the panels sent: each is read as the library reads it once its envelope holds.
TEST_F(PeerFrames, ReEnvelopedEveryFrameInClearIsTakenAsTheLibraryTakesIt)
{
    int taken = 0;
    for (const CapturedFrame& frame : captured.frames) {
        SCOPED_TRACE(frame.name);
        if (frame.encrypted || !frame.line.contains('"') || frame.error)
            continue;
        expectTakenAsTheLibrary(frame, read(reEnveloped(frame.line)));
        ++taken;
    }
    EXPECT_GE(taken, 10);
}

TEST_F(PeerFrames, WhatTheLibraryCannotReadIsNeverAcknowledged)
{
    for (const CapturedFrame& frame : captured.frames) {
        SCOPED_TRACE(frame.name);
        if (!frame.error)
            continue;
        const Reading reading = read(frame.line);
        EXPECT_NE(reading.outcome, Outcome::Events);
        EXPECT_NE(reading.outcome, Outcome::LinkTest);
    }
}

} // namespace
