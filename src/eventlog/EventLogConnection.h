#pragma once

#include "eventlog/ConnectionSettings.h"
#include "firebird/FbAttachment.h"
#include "firebird/FbSilenceWatch.h"

#include <QString>
#include <exception>
#include <functional>

namespace vorlen {

// One connection to the event log's database. Each part of the event log holds one of its own
// (the writer of the log on its thread, the history on its own), so that neither waits for the
// other's server round trips.
//
// A connection found gone (the server restarted, the link cut) is let go and attached again
// within the same call, once: the first operation after a restart of the server is not lost to
// it. A server that leaves a call unanswered for the silence limit (ConnectionSettings) counts as
// gone too, also on this machine; its connection is let go without a second attempt, which would
// only wait as long again.
class EventLogConnection
{
public:
    struct Hooks
    {
        // Runs after each successful attach: the owner starts what it keeps on the connection
        // (a long-lived transaction). A failure counts as a failure to attach.
        std::function<void()> attached;
        // Runs before the attachment is let go: the owner releases whatever it started on it
        // (statements, cursors, transactions), which must not outlive it.
        std::function<void()> releasing;
    };

    explicit EventLogConnection(ConnectionSettings settings, Hooks hooks = {});
    ~EventLogConnection();

    EventLogConnection(const EventLogConnection&) = delete;
    EventLogConnection& operator=(const EventLogConnection&) = delete;

    // Attaches unless attached. Throws the server's error, or FbRefusedError when the connection
    // was refused for a reason that no retry changes (its security, a setting that names no
    // server); nothing stays attached then.
    void attach();
    bool isAttached() const noexcept { return attachment_.isAttached(); }
    // Whether an attach has worked at some moment of this object's life.
    bool wasEverAttached() const noexcept { return everAttached_; }
    // Why the last attach was refused for good; empty when it was not.
    const QString& refusal() const noexcept { return refusal_; }

    // Whether the error, or the attachment's silence, says that the connection is gone.
    bool isGone(const std::exception& error) noexcept;
    // Lets go of the connection and of what the owner keeps on it, without a word.
    void drop() noexcept;

    // Runs the operation on an attached connection. When the operation finds the connection gone,
    // attaches again and runs it once more; a connection still gone afterwards is let go, so that
    // the next call attaches anew. Every failure goes to the caller.
    void run(const std::function<void()>& operation);
    // Runs the operation, which works on the connection as it stands (a cursor's next rows), once,
    // with the server's silence watched: a connection that the silence cut is let go, and the
    // error says so. Every failure goes to the caller.
    void watched(const std::function<void(FbSilenceWatch&)>& operation);
    void watched(const std::function<void()>& operation);

    FbAttachment& attachment() noexcept { return attachment_; }
    const ConnectionSettings& settings() const noexcept { return settings_; }

private:
    ConnectionSettings settings_;
    Hooks hooks_;
    FbAttachment attachment_;
    bool everAttached_ = false;
    QString refusal_;
    // The last operation failed because the server left it unanswered.
    bool silenced_ = false;
};

} // namespace vorlen
