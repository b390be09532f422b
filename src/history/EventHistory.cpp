#include "EventHistory.h"

#include "common/Error.h"

namespace vorlen {

EventHistory::EventHistory(const ConnectionSettings& settings,
                           std::function<void()> beforeFirstList, QObject* parent)
    : QObject(parent),
      thread_(std::make_unique<HistoryThread>(settings, std::move(beforeFirstList))),
      Historico(std::make_unique<HistoryDataSet>(*thread_))
{}

EventHistory::~EventHistory()
{
    requestFinish();
    // Nobody is left for the answers still to come.
    Historico.reset();
    thread_.reset();
}

void EventHistory::OpenHistory(const QDateTime& start, const QDateTime& end)
{
    Historico->open(start, end);
}

void EventHistory::ReadEvents(const QDateTime& start, const QDateTime& end,
                              std::shared_ptr<HistoryEventSink> sink, QObject* context,
                              std::function<void(const std::optional<QString>&)> done)
{
    Historico->post();
    Historico->afterComment(
        context,
        [start, end, sink = std::move(sink)](HistorySource& source) -> std::optional<QString> {
            try {
                source.readEvents(start, end, *sink);
                return std::nullopt;
            } catch (const std::exception& error) {
                return MessageOf(error);
            }
        },
        std::move(done));
}

HistorySource::State EventHistory::historyState()
{
    return thread_->inspect([](const HistorySource& source) { return source.state(); });
}

void EventHistory::requestFinish()
{
    if (!thread_)
        return;
    // A comment typed and never posted reaches the server before the history transaction
    // ends; a failure goes untold, nobody being left to hear of it.
    if (Historico)
        Historico->post();
    thread_->requestFinish();
}

bool EventHistory::finish(std::chrono::milliseconds timeout)
{
    requestFinish();
    return thread_->finish(timeout);
}

} // namespace vorlen
