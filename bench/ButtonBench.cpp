// A simulated panic button for the benchmarks; run it inside the button's network namespace.
//
//   bench-button ack RECEIVER COUNT GAP_MS [STOP_FILE]
//       COUNT single alarms, one at a time, GAP_MS after each ACK so the receiver is idle again;
//       prints the send-to-ACK times: "acked N p50_us P p99_us Q max_us M". With STOP_FILE it
//       ends early once that file exists.
//   bench-button fill RECEIVER COUNT BYTES LOCATION
//       COUNT alarms of LOCATION whose messages are BYTES long (their number, then padding), each
//       sent once the one before got its ACK (or after 1 s without one); prints "sent N acked K
//       send_ms S".
//   bench-button burst RECEIVER COUNT LOCATION
//       COUNT alarms back to back, messages "seq 00000".."seq COUNT-1"; prints the wall-clock
//       microseconds of the first send, the ACKs received and the time to the last ACK.
//   bench-button crash RECEIVER COUNT LOCATION KILL_AFTER PID [DELAY_MS [MESSAGE]]
//       COUNT alarms of LOCATION back to back, as burst does, and SIGKILL to process PID when the
//       KILL_AFTER-th ACK arrives (DELAY_MS later, when given); prints one line per alarm:
//       "SEQ SENT_WALL_US ACKED". With MESSAGE every alarm carries that same text, as a button
//       pressed again and again does, instead of its number.
//   bench-button paced RECEIVER COUNT GAP_MS LOCATION
//       COUNT alarms of LOCATION, each GAP_MS after the previous one's ACK (or 1 s without it);
//       prints one line per alarm: "SEQ SENT_WALL_US ACKED".
//   bench-button steady RECEIVER RATE SECONDS LOCATION
//       Alarms of LOCATION, numbered as burst does, RATE a second for SECONDS, each sent once
//       whether or not the one before got its ACK; prints one line per alarm:
//       "SEQ SENT_WALL_US ACKED". An ACK belongs to the oldest alarm without one sent less than
//       2 s before it: the listener answers in order, and one it does not answer within 2 s it
//       did not store.
//   bench-button flood RECEIVER COUNT
//       The flood test's datagrams at full speed; counts the ACKs until none came for 5 s:
//       "datagrams N alarms A acked K send_ms S".
//   bench-button screen RECEIVER COUNT WINDOW SINK
//       COUNT alarms, each once the previous one was put away with Fechar; prints the send to
//       the alarm window becoming visible (X VisibilityNotify on WINDOW) and to the first
//       non-silent audio on the monitor of SINK: "n N window_p50_us ... sound_p50_us ...".
#include "support/HostileFlood.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;

long long micros(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

long long wallMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string datagram(const std::string& location, const std::string& message)
{
    std::string local = location.substr(0, 32);
    local.resize(32, ' ');
    return "PANIC" + local + message;
}

struct Button
{
    int fd = -1;
    sockaddr_in receiver{};

    explicit Button(const char* receiverAddress)
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(4000);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        // A burst of ACKs must not be lost on our side.
        const int size = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            std::perror("bench-button: bind port 4000");
            std::exit(1);
        }
        receiver.sin_family = AF_INET;
        receiver.sin_port = htons(4000);
        inet_pton(AF_INET, receiverAddress, &receiver.sin_addr);
    }

    void send(const std::string& payload) const
    {
        ::sendto(fd, payload.data(), payload.size(), 0,
                 reinterpret_cast<const sockaddr*>(&receiver), sizeof receiver);
    }

    // Waits for an ACK at most timeoutMs.
    bool ack(int timeoutMs) const
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count());
            if (left < 0)
                return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0)
                return false;
            char buffer[64];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 3 && std::memcmp(buffer, "ACK", 3) == 0)
                return true;
        }
    }
};

long long percentile(std::vector<long long> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
    return values[index];
}

int ackBench(const char* receiver, int count, int gapMs, const char* stopFile)
{
    Button button(receiver);
    std::vector<long long> times;
    times.reserve(count);
    const std::string payload = datagram("Bench ACK", "latency");
    for (int i = 0; i < count; ++i) {
        if (stopFile && ::access(stopFile, F_OK) == 0)
            break;
        const auto sent = Clock::now();
        button.send(payload);
        if (button.ack(1000))
            times.push_back(micros(sent, Clock::now()));
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
    std::printf("acked %zu p50_us %lld p99_us %lld max_us %lld\n", times.size(),
                percentile(times, 0.5), percentile(times, 0.99), percentile(times, 1.0));
    return 0;
}

int fillBench(const char* receiver, int count, int bytes, const char* location)
{
    Button button(receiver);
    int acks = 0;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        std::string message = std::to_string(i) + " ";
        message.resize(static_cast<size_t>(std::max<int>(bytes, static_cast<int>(message.size()))),
                       'x');
        button.send(datagram(location, message));
        acks += button.ack(1000) ? 1 : 0;
    }
    std::printf("sent %d acked %d send_ms %lld\n", count, acks, micros(start, Clock::now()) / 1000);
    return 0;
}

// Alarms of one location, messages "seq 00000".."seq COUNT-1", so that their rows tell the order.
std::vector<std::string> numberedAlarms(const char* location, int count)
{
    std::vector<std::string> payloads;
    for (int i = 0; i < count; ++i) {
        char message[32];
        std::snprintf(message, sizeof message, "seq %05d", i);
        payloads.push_back(datagram(location, message));
    }
    return payloads;
}

void printAlarms(const std::vector<long long>& sentWall, const std::vector<bool>& acked)
{
    for (size_t i = 0; i < sentWall.size(); ++i)
        std::printf("%zu %lld %d\n", i, sentWall[i], acked[i] ? 1 : 0);
}

int burstBench(const char* receiver, int count, const char* location)
{
    Button button(receiver);
    const std::vector<std::string> payloads = numberedAlarms(location, count);
    std::atomic<int> acks{0};
    std::atomic<long long> lastAck{0};
    const auto start = Clock::now();
    std::thread collector([&] {
        // Ends after 5 s without an ACK, or after 120 s in all.
        while (button.ack(5000) && micros(start, Clock::now()) < 120'000'000) {
            ++acks;
            lastAck = micros(start, Clock::now());
            if (acks == count)
                break;
        }
    });
    const long long startWall = wallMicros();
    for (const std::string& payload : payloads)
        button.send(payload);
    const long long sendDone = micros(start, Clock::now());
    collector.join();
    std::printf("start_wall_us %lld sent %d send_us %lld acked %d last_ack_us %lld\n", startWall,
                count, sendDone, acks.load(), lastAck.load());
    return 0;
}

int crashBench(const char* receiver, int count, const char* location, int killAfter, pid_t victim,
               int delayMs, const char* sameMessage)
{
    Button button(receiver);
    const std::vector<std::string> payloads =
        sameMessage ? std::vector<std::string>(count, datagram(location, sameMessage))
                    : numberedAlarms(location, count);
    std::vector<long long> sentWall(payloads.size());
    std::atomic<int> acks{0};
    std::thread collector([&] {
        while (acks < count && button.ack(2000))
            if (++acks == killAfter) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                ::kill(victim, SIGKILL);
            }
    });
    for (size_t i = 0; i < payloads.size(); ++i) {
        sentWall[i] = wallMicros();
        button.send(payloads[i]);
    }
    collector.join();
    // The listener answers in the order it takes datagrams off its queue, which is the order
    // they were sent (one link, nothing dropped: the burst scenario checks the drop counter), so
    // the ACKs belong to the first alarms sent.
    std::vector<bool> acked(payloads.size());
    for (int i = 0; i < acks; ++i)
        acked[i] = true;
    printAlarms(sentWall, acked);
    return 0;
}

int pacedBench(const char* receiver, int count, int gapMs, const char* location)
{
    Button button(receiver);
    const std::vector<std::string> payloads = numberedAlarms(location, count);
    std::vector<long long> sentWall(payloads.size());
    std::vector<bool> acked(payloads.size());
    for (size_t i = 0; i < payloads.size(); ++i) {
        sentWall[i] = wallMicros();
        button.send(payloads[i]);
        acked[i] = button.ack(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
    printAlarms(sentWall, acked);
    return 0;
}

int steadyBench(const char* receiver, int rate, int seconds, const char* location)
{
    Button button(receiver);
    const std::vector<std::string> payloads = numberedAlarms(location, rate * seconds);
    std::vector<long long> sentWall(payloads.size());
    std::vector<Clock::time_point> sentAt(payloads.size());
    std::vector<bool> acked(payloads.size());
    const auto period = std::chrono::microseconds(1'000'000 / rate);
    const auto patience = std::chrono::seconds(2);
    const auto start = Clock::now();
    size_t next = 0;    // the next alarm to send
    size_t waiting = 0; // the oldest alarm that may still get its ACK
    int ackCount = 0;
    auto lastReport = start;
    for (;;) {
        const auto now = Clock::now();
        if (next == payloads.size() && now - sentAt.back() > patience)
            break;
        if (now - lastReport > std::chrono::seconds(60)) {
            lastReport = now;
            std::fprintf(stderr, "bench-button steady: %zu sent, %d acknowledged\n", next,
                         ackCount);
        }
        if (next < payloads.size() && now >= start + period * static_cast<long>(next)) {
            sentWall[next] = wallMicros();
            sentAt[next] = now;
            button.send(payloads[next]);
            ++next;
            continue;
        }
        const auto until =
            next < payloads.size() ? start + period * static_cast<long>(next) : now + patience;
        // Rounded up: a wait of 0 would spin until the next send.
        const int wait = static_cast<int>(std::max<long long>(
            0, (std::chrono::duration_cast<std::chrono::microseconds>(until - now).count() + 999) /
                   1000));
        pollfd p{button.fd, POLLIN, 0};
        if (::poll(&p, 1, wait) <= 0)
            continue;
        char buffer[64];
        const ssize_t n = ::recv(button.fd, buffer, sizeof buffer, 0);
        if (n != 3 || std::memcmp(buffer, "ACK", 3) != 0)
            continue;
        const auto received = Clock::now();
        while (waiting < next && (acked[waiting] || received - sentAt[waiting] > patience))
            ++waiting;
        if (waiting < next) {
            acked[waiting] = true;
            ++ackCount;
        }
    }
    printAlarms(sentWall, acked);
    return 0;
}

int floodBench(const char* receiver, int count)
{
    Button button(receiver);
    const std::vector<vorlen::test::FloodDatagram> datagrams =
        vorlen::test::hostileDatagrams(count);
    int alarms = 0;
    for (const auto& d : datagrams)
        alarms += d.alarm;
    std::atomic<bool> sending{true};
    std::atomic<int> acks{0};
    std::thread collector([&] {
        for (;;) {
            if (button.ack(5000))
                ++acks;
            else if (!sending)
                break;
        }
    });
    const auto start = Clock::now();
    for (const auto& d : datagrams)
        ::sendto(button.fd, d.bytes.constData(), static_cast<size_t>(d.bytes.size()), 0,
                 reinterpret_cast<const sockaddr*>(&button.receiver), sizeof button.receiver);
    const long long sendUs = micros(start, Clock::now());
    sending = false;
    collector.join();
    std::printf("datagrams %d alarms %d acked %d send_ms %lld\n", count, alarms, acks.load(),
                sendUs / 1000);
    return 0;
}

// Reads the sink's monitor and notes when sound is heard.
struct SoundWatch
{
    FILE* pipe = nullptr;
    std::atomic<long long> lastLoud{0}; // steady micros since `origin`
    std::atomic<long long> lastRead{0};
    Clock::time_point origin = Clock::now();
    std::thread reader;

    explicit SoundWatch(const std::string& sink)
    {
        const std::string command = "parec --raw --format=s16le --rate=48000 --channels=1 "
                                    "--latency-msec=2 -d " +
                                    sink + ".monitor";
        pipe = ::popen(command.c_str(), "r");
        reader = std::thread([this] {
            int16_t samples[96]; // 2 ms
            for (;;) {
                const size_t n = std::fread(samples, sizeof samples[0], 96, pipe);
                if (n == 0)
                    break;
                const long long now = micros(origin, Clock::now());
                lastRead = now;
                for (size_t i = 0; i < n; ++i)
                    if (std::abs(samples[i]) > 64) {
                        lastLoud = now;
                        break;
                    }
            }
        });
    }
    long long now() const { return micros(origin, Clock::now()); }
};

int screenBench(const char* receiver, int count, xcb_window_t window, const char* sink)
{
    Button button(receiver);
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "bench-button: no X display\n");
        return 1;
    }
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    xcb_change_window_attributes(x, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);
    SoundWatch sound(sink);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // Waits for an X event on the window that `accept` takes, up to timeoutMs; its time or -1.
    auto waitFor = [&](auto accept, int timeoutMs) -> long long {
        const long long deadline = sound.now() + timeoutMs * 1000LL;
        while (sound.now() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
                const bool taken = accept(event);
                std::free(event);
                if (taken)
                    return sound.now();
            }
            pollfd p{xcb_get_file_descriptor(x), POLLIN, 0};
            ::poll(&p, 1, 1);
        }
        return -1;
    };
    auto visible = [&](xcb_generic_event_t* e) {
        if ((e->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY)
            return false;
        auto* v = reinterpret_cast<xcb_visibility_notify_event_t*>(e);
        return v->window == window && v->state != XCB_VISIBILITY_FULLY_OBSCURED;
    };
    auto unmapped = [&](xcb_generic_event_t* e) {
        return (e->response_type & 0x7f) == XCB_UNMAP_NOTIFY &&
               reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window == window;
    };
    auto waitQuiet = [&] {
        // 300 ms of silence, at most 5 s.
        const long long deadline = sound.now() + 5'000'000;
        while (sound.now() < deadline && sound.now() - sound.lastLoud < 300'000)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    const std::string close =
        "xdotool mousemove --window " + std::to_string(window) + " 361 332 click 1 mousemove 5 5";

    std::vector<long long> toWindow, toSound;
    const std::string payload = datagram("Bench tela", "janela e som");
    // The first alarm of the run is a warm-up: it is not counted.
    for (int i = 0; i <= count; ++i) {
        waitQuiet();
        while (xcb_generic_event_t* event = xcb_poll_for_event(x))
            std::free(event);
        const long long sent = sound.now();
        button.send(payload);
        const long long shown = waitFor(visible, 5000);
        long long heard = -1;
        while (sound.now() - sent < 2'000'000) {
            if (sound.lastLoud > sent) {
                heard = sound.lastLoud;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (std::getenv("BENCH_DEBUG"))
            std::fprintf(stderr, "alarm %d: window %lld us, sound %lld us, last read %lld us ago\n",
                         i, shown < 0 ? -1 : shown - sent, heard < 0 ? -1 : heard - sent,
                         sound.now() - sound.lastRead);
        if (i > 0) {
            if (shown >= 0)
                toWindow.push_back(shown - sent);
            if (heard >= 0)
                toSound.push_back(heard - sent);
        }
        if (std::system(close.c_str()) != 0)
            std::fprintf(stderr, "bench-button: xdotool failed\n");
        waitFor(unmapped, 3000);
    }
    std::printf("n %d window_n %zu window_p50_us %lld window_max_us %lld sound_n %zu "
                "sound_p50_us %lld sound_max_us %lld\n",
                count, toWindow.size(), percentile(toWindow, 0.5), percentile(toWindow, 1.0),
                toSound.size(), percentile(toSound, 0.5), percentile(toSound, 1.0));
    std::fflush(stdout);
    std::_Exit(0); // parec keeps reading; the caller's namespace teardown ends it
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "ack" && (argc == 5 || argc == 6))
        return ackBench(argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
                        argc == 6 ? argv[5] : nullptr);
    if (mode == "fill" && argc == 6)
        return fillBench(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
    if (mode == "burst" && argc == 5)
        return burstBench(argv[2], std::atoi(argv[3]), argv[4]);
    if (mode == "crash" && argc >= 7 && argc <= 9)
        return crashBench(argv[2], std::atoi(argv[3]), argv[4], std::atoi(argv[5]),
                          static_cast<pid_t>(std::atoi(argv[6])), argc > 7 ? std::atoi(argv[7]) : 0,
                          argc > 8 ? argv[8] : nullptr);
    if (mode == "steady" && argc == 6)
        return steadyBench(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
    if (mode == "paced" && argc == 6)
        return pacedBench(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
    if (mode == "flood" && argc == 4)
        return floodBench(argv[2], std::atoi(argv[3]));
    if (mode == "screen" && argc == 6)
        return screenBench(argv[2], std::atoi(argv[3]),
                           static_cast<xcb_window_t>(std::strtoul(argv[4], nullptr, 0)), argv[5]);
    std::fprintf(stderr, "usage: see the head of bench/ButtonBench.cpp\n");
    return 2;
}
