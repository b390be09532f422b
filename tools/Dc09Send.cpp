// vorlen-send --dc09 [--udp] [--key-file FILE [--key-form hex|text]] [--sequence N] HOST PORT
// ACCOUNT EVENT: one SIA DC-09 message, as an alarm panel sends it, in clear or encrypted, over
// TCP (or UDP), and the receiver's answer. The key comes from a file, never from the command
// line, which every user of the machine can read. EVENT is sia:CODE[:ZONE] (a SIA DCS event,
// sia:PA:12), cid:QEEE[:ZONE] (a Contact ID event, cid:1120:12) or null (a link test).
#include "Dc09Send.h"

#include "dc09/Cipher.h"
#include "dc09/Messages.h"
#include "dc09/Timestamp.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace vorlen::dc09;

constexpr int waitForAnswerMs = 3000;

struct Options
{
    bool udp = false;
    QString keyFile;
    QByteArray keyForm = "hex";
    int sequence = 1;
    const char* host = nullptr;
    const char* port = nullptr;
    QByteArray account;
    QByteArray event;
};

int fail(const std::string& message)
{
    std::fprintf(stderr, "vorlen-send: %s\n", message.c_str());
    return 2;
}

int usage()
{
    std::fprintf(
        stderr, "usage: vorlen-send --dc09 [--udp] [--key-file FILE [--key-form hex|text]]\n"
                "                   [--sequence N] HOST PORT ACCOUNT EVENT\n"
                "Sends one SIA DC-09 message to the receiver on HOST, PORT (TCP, or UDP with\n"
                "--udp), encrypted with the key in FILE when given (hex: the bytes its hex digits\n"
                "stand for; text: the bytes of its characters), and says how the receiver\n"
                "answered. EVENT is\n"
                "sia:CODE[:ZONE] (sia:PA:12), cid:QEEE[:ZONE] (cid:1120:12) or null (a link\n"
                "test). Exits 0 on ACK, 1 on NAK, DUH or no answer.\n");
    return 2;
}

std::optional<Options> parse(int argc, char** argv)
{
    Options options;
    int at = 2;
    for (; at < argc && std::strncmp(argv[at], "--", 2) == 0; ++at) {
        const std::string option = argv[at];
        const bool valued =
            option == "--key-file" || option == "--key-form" || option == "--sequence";
        if (valued && at + 1 >= argc)
            return std::nullopt;
        if (option == "--udp")
            options.udp = true;
        else if (option == "--key-file")
            options.keyFile = QString::fromLocal8Bit(argv[++at]);
        else if (option == "--key-form")
            options.keyForm = argv[++at];
        else if (option == "--sequence")
            options.sequence = std::atoi(argv[++at]);
        else
            return std::nullopt;
    }
    if (argc - at != 4)
        return std::nullopt;
    options.host = argv[at];
    options.port = argv[at + 1];
    options.account = QByteArray(argv[at + 2]).toUpper();
    options.event = argv[at + 3];
    return options;
}

// The token and the data of the event: sia:PA:12, cid:1120:12, null.
std::optional<std::pair<QByteArray, QByteArray>> message(const Options& options)
{
    const QList<QByteArray> parts = options.event.split(':');
    const QByteArray zone = parts.value(2);
    const QByteArray account = '#' + options.account + '|';
    if (parts[0] == "null" && parts.size() == 1)
        return std::pair<QByteArray, QByteArray>{"NULL", ""};
    if (parts[0] == "sia" && parts.size() <= 3 && parts.value(1).size() == 2)
        return std::pair<QByteArray, QByteArray>{"SIA-DCS", account + 'N' + parts[1] + zone};
    if (parts[0] == "cid" && parts.size() <= 3 && parts.value(1).size() == 4)
        return std::pair<QByteArray, QByteArray>{
            "ADM-CID",
            account + parts[1] + " 00 " + (zone.isEmpty() ? "000" : zone.rightJustified(3, '0'))};
    return std::nullopt;
}

// The key of the file's first line; an empty one without a file; nothing when it is no key.
std::optional<SecretKey> keyOf(const Options& options)
{
    if (options.keyFile.isEmpty())
        return SecretKey();
    QFile file(options.keyFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readLine().trimmed();
    const QByteArray bytes = options.keyForm == "text" ? text : QByteArray::fromHex(text);
    if ((options.keyForm != "text" && options.keyForm != "hex") ||
        !SecretKey::isKeySize(bytes.size()) ||
        (options.keyForm == "hex" && bytes.size() * 2 != text.size()))
        return std::nullopt;
    return SecretKey(bytes);
}

// A socket connected to the receiver; -1 after saying why not.
int connectTo(const Options& options, sockaddr_in& receiver)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = options.udp ? SOCK_DGRAM : SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(options.host, options.port, &hints, &found); rc != 0) {
        fail(std::string("unknown host or port: ") + gai_strerror(rc));
        return -1;
    }
    receiver = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    ::freeaddrinfo(found);
    const int fd = ::socket(AF_INET, hints.ai_socktype | SOCK_CLOEXEC, 0);
    if (fd >= 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&receiver), sizeof receiver) == 0)
        return fd;
    fail(std::string("cannot reach the receiver: ") + std::strerror(errno));
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// The answer up to its CR; empty when none came in time.
QByteArray answerFrom(int fd)
{
    QByteArray answer;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(waitForAnswerMs);
    while (!answer.contains('\r')) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return {};
        char buffer[1024];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return {};
        answer.append(buffer, got);
    }
    return answer.first(answer.indexOf('\r'));
}

int report(const QByteArray& answerFrame, const SecretKey* key, const sockaddr_in& receiver,
           double milliseconds, const char* host)
{
    if (answerFrame.isEmpty()) {
        std::fprintf(stderr, "vorlen-send: no answer from %s within %.1f s\n", host,
                     waitForAnswerMs / 1000.0);
        return 1;
    }
    const Answer answer = ReadAnswer(answerFrame, key);
    char address[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &receiver.sin_addr, address, sizeof address);
    const QByteArray token = answer.readable ? answer.token : QByteArray("an unreadable answer");
    std::printf("%s from %s in %.3f ms", token.constData(), address, milliseconds);
    if (answer.time)
        std::printf(" (receiver's time %s UTC)",
                    answer.time->toUTC().toString(Qt::ISODate).toLatin1().constData());
    std::printf("\n");
    std::fflush(stdout);
    return token == "ACK" ? 0 : 1;
}

} // namespace

int SendDc09(int argc, char** argv)
{
    const std::optional<Options> options = parse(argc, argv);
    if (!options)
        return usage();
    const auto event = message(*options);
    if (!event)
        return fail("the event is sia:CODE[:ZONE], cid:QEEE[:ZONE] or null, not " +
                    options->event.toStdString());
    const std::optional<SecretKey> key = keyOf(*options);
    if (!key)
        return fail("the key file cannot be read, or its first line is no key: 32, 48 or 64 hex "
                    "digits, or 16, 24 or 32 characters with --key-form text");
    const SecretKey* usedKey = key->isUsable() ? &*key : nullptr;
    const Header header{event->first,
                        false,
                        QByteArray::number(options->sequence % 10000).rightJustified(4, '0'),
                        true,
                        "0",
                        true,
                        "0",
                        options->account};
    const QByteArray frame = Compose(
        header, event->second + "]" + TimestampText(QDateTime::currentDateTimeUtc()), usedKey);

    sockaddr_in receiver{};
    const int fd = connectTo(*options, receiver);
    if (fd < 0)
        return 2;
    const auto start = std::chrono::steady_clock::now();
    if (::send(fd, frame.constData(), frame.size(), MSG_NOSIGNAL) != frame.size()) {
        ::close(fd);
        return fail(std::string("cannot send: ") + std::strerror(errno));
    }
    const QByteArray answer = answerFrom(fd);
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    return report(answer, usedKey, receiver, milliseconds, options->host);
}
