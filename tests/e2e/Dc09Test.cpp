// The real vorlen taking SIA DC-09 messages from the independent transmitter of ../shared/peers
// (dc09_spt), run in a network namespace of the test's own as the panels of a site: in clear and
// AES (a key's text and a key's hex digits), SIA DCS and Contact ID, TCP and UDP, a link test, a
// stale timestamp and a retransmission. Every event is acknowledged as the transmitter expects,
// logged exactly once, the alarms shown; the link-tested account is supervised.
#include "support/Desktop.h"
#include "support/EventLog.h"
#include "support/PanicButtonHost.h"
#include "support/Wait.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vorlen;
using namespace vorlen::test;
using namespace std::chrono_literals;

namespace {

// A port that neither UDP nor TCP holds on this host now.
quint16 freePort()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        socklen_t length = sizeof address;
        ::bind(tcp, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length);
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const bool free =
            ::bind(udp, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(udp);
        ::close(tcp);
        if (free)
            return ntohs(address.sin_port);
    }
    return 0;
}

void writeFile(const QString& path, const QByteArray& text, mode_t mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

TEST(Dc09, AnIndependentTransmittersEventsAreAcknowledgedLoggedOnceAndTheAlarmsShown)
{
    if (!QFileInfo(QStringLiteral(VORLEN_DC09_PEERS)).isDir())
        GTEST_SKIP() << "skipped: no DC-09 peer";
    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
    QTemporaryDir files;
    // The keys as dc09-transmit.py's panels take them: the bytes of a text, of hex digits.
    const QString keys = files.filePath(QStringLiteral("dc09-keys"));
    writeFile(keys,
              "5678 Vorlen-DC09-e2e-key-of-32-bytes! text\n"
              "9ABC 000102030405060708090A0B0C0D0E0F hex\n",
              0600);
    const QString names = files.filePath(QStringLiteral("dc09-names"));
    writeFile(names,
              QStringLiteral("1234 = Escola DC-09\n"
                             "1234 zone 12 = Sala DC-09 12\n"
                             "5678 = Portaria DC-09\n")
                  .toUtf8(),
              0644);
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    // An account not heard for 2 * 2 s + 1 s is lost: the link test's account soon is.
    VorlenProcess vorlen(
        VorlenProcess::Copy::Only, QProcessEnvironment::systemEnvironment(),
        {QStringLiteral("dc09_port=%1").arg(port), QStringLiteral("dc09_keys=%1").arg(keys),
         QStringLiteral("dc09_names=%1").arg(names), QStringLiteral("supervision_seconds=2"),
         QStringLiteral("supervision_grace_seconds=1")});
    ASSERT_TRUE(vorlen.waitForTrayIcon()) << vorlen.errorOutput().toStdString();

    PanicButtonHost panels;
    const QString results = files.filePath(QStringLiteral("results.json"));
    ASSERT_EQ(panels.run(QStringLiteral("/usr/bin/python3 %1 %2 %3 %4 %5")
                             .arg(QStringLiteral(VORLEN_DC09_TRANSMIT),
                                  QStringLiteral(VORLEN_DC09_PEERS), panels.receiverAddress())
                             .arg(port)
                             .arg(results)),
              0);
    QFile resultFile(results);
    ASSERT_TRUE(resultFile.open(QIODevice::ReadOnly));
    const QJsonObject sent = QJsonDocument::fromJson(resultFile.readAll()).object();
    for (const char* acknowledged : {"clear-sia-tcp", "clear-cid-udp", "aes256-sia-tcp",
                                     "aes256-cid-udp", "aes128-cid-tcp", "link-test"})
        EXPECT_TRUE(sent.value(QLatin1String(acknowledged)).toBool()) << acknowledged;
    const QJsonObject stale = sent.value(QStringLiteral("stale")).toObject();
    EXPECT_EQ(stale.value(QStringLiteral("first")).toString(), QStringLiteral("NAK"));
    // The NAK told the transmitter the receiver's own time.
    EXPECT_LT(std::abs(stale.value(QStringLiteral("offset")).toDouble()), 5.0);
    EXPECT_EQ(stale.value(QStringLiteral("then")).toString(), QStringLiteral("ACK"));
    EXPECT_EQ(sent.value(QStringLiteral("retransmission")).toVariant().toList(),
              (QVariantList{true, true}));

    EventLog log;
    const std::vector<std::pair<QString, QString>> logged = {
        {QStringLiteral("Sala DC-09 12"), QStringLiteral("Pânico (SIA PA)")},
        {QStringLiteral("Escola DC-09, zona 7"), QStringLiteral("Pânico (CID E120)")},
        {QStringLiteral("Portaria DC-09, zona 3"), QStringLiteral("Emergência médica (SIA MA)")},
        {QStringLiteral("Portaria DC-09, zona 9"), QStringLiteral("Intrusão (CID E130)")},
        {QStringLiteral("Conta 9ABC, zona 5"), QStringLiteral("Incêndio (CID E110)")},
        {QStringLiteral("Portaria DC-09, zona 4"), QStringLiteral("Assalto ou coação (SIA HA)")},
        {QStringLiteral("Conta 9ABC, zona 8"), QStringLiteral("Incêndio (SIA FA)")}};
    for (const auto& [local, mensagem] : logged)
        EXPECT_TRUE(waitUntil([&] { return log.rows(local, mensagem, started) == 1; }, 20s))
            << local.toStdString() << " / " << mensagem.toStdString();
    // Once, however often it came: the stale message (its NAK) and the retransmission.
    settle(1s);
    for (const auto& [local, mensagem] : logged)
        EXPECT_EQ(log.rows(local, mensagem, started), 1) << local.toStdString();

    const QString alarmTitle = QStringLiteral("Vorlen 1.00");
    EXPECT_TRUE(
        waitUntil([&] { return !desktop::visibleWindowsOf(vorlen.pid(), alarmTitle).isEmpty(); }));
    // The account that sent the link test is supervised, and lost once it falls silent.
    EXPECT_TRUE(waitUntil(
        [&] {
            return log.rows(QStringLiteral("Portaria DC-09"), QStringLiteral("Botão sem sinal"),
                            started) == 1;
        },
        30s));
}

} // namespace
