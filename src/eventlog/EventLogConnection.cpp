#include "EventLogConnection.h"

#include "firebird/FbError.h"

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
        if (hooks_.attached)
            hooks_.attached();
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
    if (hooks_.releasing)
        hooks_.releasing();
    attachment_.release();
}

void EventLogConnection::run(const std::function<void()>& operation)
{
    const bool wasAttached = attachment_.isAttached();
    attach();
    try {
        operation();
        return;
    } catch (const std::exception& error) {
        // After a restart of the server the handles still look alive until they are used: the
        // first use finds out, and the same call attaches again. A connection made just now
        // that fails at once is not tried twice.
        if (!isGone(error))
            throw;
        drop();
        if (!wasAttached)
            throw;
    }
    attach();
    try {
        operation();
    } catch (const std::exception& error) {
        if (isGone(error))
            drop();
        throw;
    }
}

} // namespace vorlen
