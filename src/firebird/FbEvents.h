#pragma once

#include <QStringList>
#include <functional>
#include <memory>

namespace Firebird {
class IEvents;
}

namespace vorlen {

class FbAttachment;

// Firebird's events on one attachment: the server tells the client whenever a transaction that
// posted one of the named events (POST_EVENT) has committed. The word arrives on the client
// library's own thread over a connection of its own to the server, which carries the events'
// names and counts only; whatever happened is read over the attachment itself.
//
// A notification is one-shot: after each, the owner asks for the next with queue(), on its own
// thread. The first notification after the first queue() comes at once, with the counts as the
// server has them: it says nothing happened. Must be cancelled (or destroyed) before its
// attachment is let go.
class FbEvents
{
public:
    // Runs on the client library's thread: it must only pass the word on. `lost` says that the
    // server or the connection is gone, and no notification comes any more.
    using Notify = std::function<void(bool lost)>;

    FbEvents(FbAttachment& attachment, QStringList names, Notify notify);
    ~FbEvents();
    FbEvents(const FbEvents&) = delete;
    FbEvents& operator=(const FbEvents&) = delete;

    // Asks for the next notification; throws FbError when the server refuses (or cannot be
    // reached). A notification that arrived meanwhile is not lost: it comes at once.
    void queue();
    // The names whose events were posted since the previous call, each once.
    QStringList takeFired();
    // Whether the server answered the request under way (then queue() asks for the next); cleared
    // by the call.
    bool takeAnswer();
    // Whether the server or the events' connection is gone: no answer comes any more.
    bool isLost() const;
    // Asks for no more notifications, without a word (also on a dead connection).
    void cancel() noexcept;

    const QStringList& names() const noexcept { return names_; }

    // What the owner and the client library's thread share.
    struct Shared;

private:
    FbAttachment& attachment_;
    QStringList names_;
    std::shared_ptr<Shared> shared_;
    Firebird::IEvents* handle_ = nullptr;
};

} // namespace vorlen
