#include "FbSilenceWatch.h"

#include "FbAttachment.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace vorlen {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct FbSilenceWatch::Entry
{
    int fd;
    // The socket's inode: a descriptor closed and given to another socket meanwhile is left alone.
    ino_t inode;
    milliseconds limit;
    // Silence before this moment does not count: the watch began, or the caller resumed.
    Clock::time_point counting;
    bool paused = false;
    std::atomic<bool> cut{false};
};

namespace {

// How long ago the socket last received data; the whole limit when it cannot be told.
milliseconds sinceData(int fd, milliseconds fallback)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return fallback;
    return milliseconds(info.tcpi_last_data_recv);
}

bool sameSocket(int fd, ino_t inode)
{
    struct stat file
    {};
    return ::fstat(fd, &file) == 0 && file.st_ino == inode;
}

// The one thread that looks after every watch of the process. It lives as long as the process
// (a thread still waiting on a server at the end holds watches of its own), so it is never
// destroyed.
class Watcher
{
public:
    static Watcher& instance()
    {
        static Watcher* watcher = new Watcher;
        return *watcher;
    }

    void add(FbSilenceWatch::Entry* entry)
    {
        {
            const std::lock_guard guard(lock_);
            entries_.push_back(entry);
        }
        changed_.notify_one();
    }

    void remove(FbSilenceWatch::Entry* entry)
    {
        // Under the lock: once this returns, the watcher no longer touches the entry or its
        // socket, which the caller may now let go of.
        const std::lock_guard guard(lock_);
        entries_.erase(std::remove(entries_.begin(), entries_.end(), entry), entries_.end());
    }

    void setPaused(FbSilenceWatch::Entry* entry, bool paused)
    {
        const std::lock_guard guard(lock_);
        entry->paused = paused;
        entry->counting = Clock::now();
    }

private:
    // Often enough that a connection counts as lost within a fraction of a second of its limit.
    static constexpr milliseconds interval{250};

    Watcher()
    {
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        std::unique_lock guard(lock_);
        for (;;) {
            changed_.wait(guard, [this] { return !entries_.empty(); });
            const Clock::time_point now = Clock::now();
            for (FbSilenceWatch::Entry* entry : entries_) {
                if (entry->paused || entry->cut)
                    continue;
                const auto counted =
                    std::chrono::duration_cast<milliseconds>(now - entry->counting);
                if (counted < entry->limit)
                    continue;
                if (std::min(counted, sinceData(entry->fd, entry->limit)) < entry->limit)
                    continue;
                // Not closed: the library still owns the descriptor. Its waiting read ends, and
                // every later call on the connection fails at once.
                if (sameSocket(entry->fd, entry->inode))
                    ::shutdown(entry->fd, SHUT_RDWR);
                entry->cut = true;
            }
            changed_.wait_for(guard, interval);
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<FbSilenceWatch::Entry*> entries_;
};

} // namespace

FbSilenceWatch::FbSilenceWatch(const FbAttachment& attachment)
{
    struct stat file
    {};
    if (attachment.socket() < 0 || attachment.silenceLimit() == 0 ||
        ::fstat(attachment.socket(), &file) != 0)
        return;
    entry_ = new Entry{attachment.socket(), file.st_ino,
                       milliseconds(attachment.silenceLimit() * 1000), Clock::now()};
    Watcher::instance().add(entry_);
}

FbSilenceWatch::~FbSilenceWatch()
{
    end();
}

void FbSilenceWatch::end() noexcept
{
    if (!entry_)
        return;
    Watcher::instance().remove(entry_);
    cut_ = entry_->cut;
    delete entry_;
    entry_ = nullptr;
}

bool FbSilenceWatch::cut() const noexcept
{
    return entry_ ? entry_->cut.load() : cut_;
}

void FbSilenceWatch::pause() noexcept
{
    if (entry_)
        Watcher::instance().setPaused(entry_, true);
}

void FbSilenceWatch::resume() noexcept
{
    if (entry_)
        Watcher::instance().setPaused(entry_, false);
}

QString FbSilenceWatch::lostMessage(unsigned seconds)
{
    return QStringLiteral("The server has not answered for %1 s: the connection counts as lost")
        .arg(seconds);
}

} // namespace vorlen
