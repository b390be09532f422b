#include "FbEvents.h"

#include "FbAttachment.h"
#include "FbError.h"
#include "FbStatus.h"
#include "TcpSilence.h"
#include "common/Error.h"

#include <QByteArray>
#include <atomic>
#include <firebird/Interface.h>
#include <mutex>
#include <utility>
#include <vector>

namespace vorlen {

namespace {

// The block that names the events and the counts that the client knows of: a version byte, then
// for each event its name's length in one byte, the name and the count in four bytes, least
// significant first. The server answers with the same block and the counts it has.
QByteArray eventBlock(const QStringList& names, const std::vector<quint32>& counts)
{
    QByteArray block(1, char(1)); // EPB_version1
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray name = names[i].toLatin1();
        block.append(char(name.size()));
        block.append(name);
        for (int shift = 0; shift < 32; shift += 8)
            block.append(char((counts[static_cast<std::size_t>(i)] >> shift) & 0xff));
    }
    return block;
}

// The counts in a block that the server sent back, in the order of the names.
std::vector<quint32> countsIn(const QByteArray& block, std::size_t names)
{
    std::vector<quint32> counts;
    qsizetype at = 1;
    while (counts.size() < names && at < block.size()) {
        const auto length = static_cast<unsigned char>(block[at]);
        at += 1 + length;
        if (at + 4 > block.size())
            break;
        quint32 count = 0;
        for (int byte = 0; byte < 4; ++byte)
            count |= quint32(static_cast<unsigned char>(block[at + byte])) << (8 * byte);
        counts.push_back(count);
        at += 4;
    }
    counts.resize(names, 0);
    return counts;
}

} // namespace

struct FbEvents::Shared
{
    std::mutex lock;
    Notify notify;
    // The counts as the owner last took them, and as the server last sent them.
    std::vector<quint32> known;
    QByteArray received;
    bool active = true;
    // The request under way; earlier ones are over.
    quint64 request = 0;
    bool answered = false;
    bool lost = false;
};

namespace {

// Lives as long as the client library holds it; it passes the word on only while its FbEvents
// does.
class Callback final : public Firebird::IEventCallbackImpl<Callback, Firebird::CheckStatusWrapper>
{
public:
    Callback(std::shared_ptr<FbEvents::Shared> shared, quint64 request)
        : shared_(std::move(shared)), request_(request)
    {}

    void addRef() override { ++references_; }
    int release() override
    {
        if (--references_ != 0)
            return 1;
        delete this;
        return 0;
    }

    void eventCallbackFunction(unsigned length, const unsigned char* events) override
    {
        const bool lost = length == 0 || events == nullptr;
        // Told under the lock, so that once cancel() has taken it nothing is told any more.
        const std::lock_guard guard(shared_->lock);
        {
            // The client library also calls, with nothing, when a request that was answered
            // already is let go: only the request under way speaks.
            if (!shared_->active || request_ != shared_->request)
                return;
            if (!lost)
                shared_->received =
                    QByteArray(reinterpret_cast<const char*>(events), static_cast<int>(length));
            shared_->answered = true;
            shared_->lost = shared_->lost || lost;
        }
        if (shared_->notify)
            shared_->notify(lost);
    }

private:
    std::shared_ptr<FbEvents::Shared> shared_;
    const quint64 request_;
    std::atomic<int> references_{1};
};

} // namespace

FbEvents::FbEvents(FbAttachment& attachment, QStringList names, Notify notify)
    : attachment_(attachment), names_(std::move(names)), shared_(std::make_shared<Shared>())
{
    shared_->notify = std::move(notify);
    shared_->known.assign(static_cast<std::size_t>(names_.size()), 0);
    for (const QString& name : names_)
        if (name.isEmpty() || name.toLatin1().size() > 255)
            throw Error(QStringLiteral("An event's name has 1 to 255 characters"));
}

FbEvents::~FbEvents()
{
    cancel();
}

void FbEvents::queue()
{
    if (!attachment_.isAttached())
        throw Error(QStringLiteral("The database is not attached"));
    QByteArray block;
    quint64 request = 0;
    {
        const std::lock_guard guard(shared_->lock);
        shared_->active = true;
        request = ++shared_->request;
        block = eventBlock(names_, shared_->known);
    }
    // The notification that ended the previous request is over; its handle goes.
    if (handle_) {
        handle_->release();
        handle_ = nullptr;
    }
    // The first request opens the events' connection, which keeps to the attachment's limit on
    // silence: a server gone without a word is noticed, and told as a lost connection.
    const unsigned silence = attachment_.wire().silenceTimeoutSeconds;
    const std::set<int> before = silence > 0 ? tcpConnections() : std::set<int>{};
    // The client library holds the callback for as long as it needs it.
    auto* callback = new Callback(shared_, request);
    FbStatus status;
    handle_ = attachment_.handle()->queEvents(
        status.status(), callback, static_cast<unsigned>(block.size()),
        reinterpret_cast<const unsigned char*>(block.constData()));
    callback->release();
    if (status.failed() && handle_) {
        handle_->release();
        handle_ = nullptr;
    }
    status.check();
    if (silence > 0)
        limitSilence(before, silence);
}

bool FbEvents::takeAnswer()
{
    const std::lock_guard guard(shared_->lock);
    return std::exchange(shared_->answered, false);
}

bool FbEvents::isLost() const
{
    const std::lock_guard guard(shared_->lock);
    return shared_->lost;
}

QStringList FbEvents::takeFired()
{
    const std::lock_guard guard(shared_->lock);
    if (shared_->received.isEmpty())
        return {};
    const std::vector<quint32> counts = countsIn(shared_->received, shared_->known.size());
    QStringList fired;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] != shared_->known[i])
            fired << names_[static_cast<qsizetype>(i)];
        shared_->known[i] = counts[i];
    }
    return fired;
}

void FbEvents::cancel() noexcept
{
    {
        const std::lock_guard guard(shared_->lock);
        shared_->active = false;
    }
    if (!handle_)
        return;
    FbStatus status;
    // Fails when the notification came already, or the connection is gone: nothing to cancel.
    handle_->cancel(status.status());
    if (status.failed())
        handle_->release();
    handle_ = nullptr;
}

} // namespace vorlen
