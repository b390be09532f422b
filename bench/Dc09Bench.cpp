// A DC-09 transmitter for the benchmarks, run inside the button's network namespace: AES-256
// SIA DCS events (the key's 32 characters are its bytes, as the receiver library of
// ../shared/peers takes a key), over TCP, each waiting for its answer before the next, as a
// panel does. The same frames go to Vorlen and to the peer receiver.
//
//   bench-dc09 latency RECEIVER PORT ACCOUNT KEY COUNT CODE GAP_MS
//       COUNT events of ACCOUNT one at a time over one connection, GAP_MS after each answer so
//       that the receiver is idle again; prints the send-to-ACK times:
//       "acked N p50_us P p99_us Q max_us M".
//   bench-dc09 load RECEIVER PORT PREFIX KEY TRANSMITTERS COUNT CODE
//       TRANSMITTERS panels at once (accounts PREFIX000, PREFIX001, ...), each over a connection
//       of its own, each sending its next event as soon as the last one was acknowledged, until
//       COUNT events are acknowledged in all; an answer that does not come within 10 s ends that
//       panel. Prints "start_us S acked N seconds T per_second R unanswered U refused F", S on
//       the monotonic clock that every namespace shares.
#include "dc09/Cipher.h"
#include "dc09/Messages.h"
#include "dc09/Timestamp.h"

#include <QDateTime>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace vorlen::dc09;
using Clock = std::chrono::steady_clock;

long long micros(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

long long nthTime(std::vector<long long> times, double share)
{
    if (times.empty())
        return 0;
    const auto at = static_cast<std::size_t>(share * static_cast<double>(times.size() - 1));
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(at), times.end());
    return times[at];
}

int connectTo(const char* receiver, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, receiver, &address.sin_addr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("bench-dc09: connect");
        std::exit(1);
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// The frame of event number `n` of an account: its code, the zone from the number.
QByteArray eventFrame(const QByteArray& account, const SecretKey& key, int n, const char* code)
{
    const Header header{"SIA-DCS", false,  QByteArray::number(n % 9999 + 1).rightJustified(4, '0'),
                        true,      "0",    true,
                        "0",       account};
    const QByteArray data = '#' + account + "|Nri1/" + code + QByteArray::number(n % 1000);
    return Compose(header, data + ']' + TimestampText(QDateTime::currentDateTimeUtc()), &key);
}

enum class Read
{
    Answer,
    NotYet,
    Closed
};

// Reads what has come of a connection's answer.
Read readAnswer(int fd, QByteArray& pending)
{
    char buffer[512];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
        return Read::Closed;
    if (got > 0)
        pending.append(buffer, got);
    return pending.contains('\r') ? Read::Answer : Read::NotYet;
}

// Waits for the whole answer; false when none came within the time or the connection ended.
bool awaitAnswer(int fd, QByteArray& answer, int timeoutMs)
{
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, timeoutMs) <= 0)
            return false;
        switch (readAnswer(fd, answer)) {
        case Read::Answer:
            return true;
        case Read::Closed:
            return false;
        case Read::NotYet:
            break;
        }
    }
}

bool isAck(const QByteArray& answer)
{
    return ReadAnswer(answer.first(answer.indexOf('\r')), nullptr).token == "ACK";
}

int latency(const char* receiver, int port, const QByteArray& account, const SecretKey& key,
            int count, const char* code, int gapMs)
{
    const int fd = connectTo(receiver, port);
    std::vector<long long> times;
    for (int n = 0; n < count; ++n) {
        const QByteArray frame = eventFrame(account, key, n, code);
        QByteArray answer;
        const auto sent = Clock::now();
        ::send(fd, frame.constData(), frame.size(), MSG_NOSIGNAL);
        if (awaitAnswer(fd, answer, 10000) && isAck(answer))
            times.push_back(micros(sent, Clock::now()));
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
    ::close(fd);
    std::printf("acked %zu p50_us %lld p99_us %lld max_us %lld\n", times.size(),
                nthTime(times, 0.5), nthTime(times, 0.99), nthTime(times, 1.0));
    return 0;
}

struct Panel
{
    int fd;
    QByteArray account;
    int sent = 0;
    QByteArray answer;
    Clock::time_point since;
    bool done = false;
};

// Panels whose answer has not come within 10 s give up; how many did.
int giveUpSilent(std::vector<Panel>& panels, int& inFlight)
{
    int gaveUp = 0;
    for (Panel& panel : panels)
        if (!panel.done && panel.sent > 0 && !panel.answer.contains('\r') &&
            Clock::now() - panel.since > std::chrono::seconds(10) && inFlight > 0) {
            panel.done = true;
            --inFlight;
            ++gaveUp;
        }
    return gaveUp;
}

int load(const char* receiver, int port, const QByteArray& prefix, const SecretKey& key,
         int transmitters, int count, const char* code)
{
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<Panel> panels(static_cast<std::size_t>(transmitters));
    for (int i = 0; i < transmitters; ++i) {
        Panel& panel = panels[static_cast<std::size_t>(i)];
        panel.fd = connectTo(receiver, port);
        panel.account = prefix + QByteArray::number(i).rightJustified(3, '0');
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = static_cast<uint32_t>(i);
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, panel.fd, &event);
    }
    int acked = 0, unanswered = 0, refused = 0, inFlight = 0;
    const auto start = Clock::now();
    const auto send = [&](Panel& panel) {
        const QByteArray frame = eventFrame(panel.account, key, panel.sent++, code);
        panel.since = Clock::now();
        ::send(panel.fd, frame.constData(), frame.size(), MSG_NOSIGNAL);
        ++inFlight;
    };
    for (Panel& panel : panels)
        if (acked + inFlight < count)
            send(panel);
    epoll_event events[128];
    while (inFlight > 0) {
        const int ready = ::epoll_wait(epoll, events, 128, 1000);
        for (int e = 0; e < ready; ++e) {
            Panel& panel = panels[events[e].data.u32];
            if (panel.done)
                continue;
            const Read read = readAnswer(panel.fd, panel.answer);
            if (read == Read::NotYet)
                continue;
            --inFlight;
            if (read == Read::Closed) {
                panel.done = true;
                ::epoll_ctl(epoll, EPOLL_CTL_DEL, panel.fd, nullptr);
                ++unanswered;
                continue;
            }
            (isAck(panel.answer) ? acked : refused) += 1;
            panel.answer.clear();
            if (acked + inFlight < count)
                send(panel);
        }
        unanswered += giveUpSilent(panels, inFlight);
    }
    const double seconds = static_cast<double>(micros(start, Clock::now())) / 1e6;
    std::printf("start_us %lld acked %d seconds %.3f per_second %.1f unanswered %d refused %d\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch())
                        .count()),
                acked, seconds, acked / seconds, unanswered, refused);
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: bench-dc09 latency RECEIVER PORT ACCOUNT KEY COUNT CODE GAP_MS\n"
                         "       bench-dc09 load RECEIVER PORT PREFIX KEY TRANSMITTERS COUNT "
                         "CODE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 9 && std::strcmp(argv[1], "latency") == 0)
        return latency(argv[2], std::atoi(argv[3]), argv[4], SecretKey(argv[5]), std::atoi(argv[6]),
                       argv[7], std::atoi(argv[8]));
    if (argc == 9 && std::strcmp(argv[1], "load") == 0)
        return load(argv[2], std::atoi(argv[3]), argv[4], SecretKey(argv[5]), std::atoi(argv[6]),
                    std::atoi(argv[7]), argv[8]);
    return usage();
}
