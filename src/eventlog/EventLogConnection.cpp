#include "EventLogConnection.h"

#include "firebird/FbError.h"

#include <firebird/Interface.h>

namespace vorlen {

EventLogConnection::EventLogConnection(ConnectionSettings settings, Hooks hooks)
    : settings_(std::move(settings)), hooks_(std::move(hooks))
{}

EventLogConnection::~EventLogConnection()
{
    drop();
}

void EventLogConnection::attach()
{
    if (attachment_.isAttached())
        return;
    try {
        settings_.attach(attachment_);
        refusal_.clear();
        if (hooks_.attached) {
            FbSilenceWatch watch(attachment_);
            hooks_.attached();
        }
    } catch (const FbRefusedError& error) {
        refusal_ = error.message();
        drop();
        throw;
    } catch (...) {
        drop();
        throw;
    }
    everAttached_ = true;
}

bool EventLogConnection::isGone(const std::exception& error) noexcept
{
    const auto* fbError = dynamic_cast<const FbError*>(&error);
    return (fbError && fbError->isConnectionLost()) ||
           (attachment_.isAttached() && !attachment_.isAlive());
}

void EventLogConnection::drop() noexcept
{
    if (hooks_.releasing) {
        // Ending statements and transactions asks the server too.
        FbSilenceWatch watch(attachment_);
        hooks_.releasing();
    }
    attachment_.release();
}

void EventLogConnection::watched(const std::function<void(FbSilenceWatch&)>& operation)
{
    silenced_ = false;
    const unsigned limit = attachment_.silenceLimit();
    FbSilenceWatch watch(attachment_);
    try {
        operation(watch);
    } catch (...) {
        // Before the connection is let go, which closes the socket that the watch looks at.
        watch.end();
        if (!watch.cut())
            throw;
        silenced_ = true;
        drop();
        throw FbError(FbSilenceWatch::lostMessage(limit), {isc_network_error, isc_net_read_err});
    }
}

void EventLogConnection::watched(const std::function<void()>& operation)
{
    watched([&](FbSilenceWatch&) { operation(); });
}

void EventLogConnection::run(const std::function<void()>& operation)
{
    const bool wasAttached = attachment_.isAttached();
    attach();
    try {
        watched(operation);
        return;
    } catch (const std::exception& error) {
        // After a restart of the server the handles still look alive until they are used: the
        // first use finds out, and the same call attaches again. A connection made just now
        // that fails at once is not tried twice, nor one whose server left it unanswered.
        if (!isGone(error))
            throw;
        drop();
        if (!wasAttached || silenced_)
            throw;
    }
    attach();
    try {
        watched(operation);
    } catch (const std::exception& error) {
        if (isGone(error))
            drop();
        throw;
    }
}

} // namespace vorlen
