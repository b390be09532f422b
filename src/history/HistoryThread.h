#pragma once

#include "common/WorkerThread.h"
#include "eventlog/ConnectionSettings.h"
#include "history/HistorySource.h"

#include <QObject>
#include <QPointer>
#include <QSemaphore>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vorlen {

// The history's side of the server on a thread of its own: its connection, its queries, its
// comments and the reading behind a report all wait for the server there, so that the window's
// thread, which also shows the alarms, never does. The window's thread asks (run) and is told the
// answer later, on its own thread; what it asks is done in the order asked.
//
// Everything about the history on the server happens here, one thing at a time, on the
// HistorySource that this thread owns; a call that the server leaves unanswered for the silence
// limit fails as a lost connection, so none holds the thread for longer.
class HistoryThread : public QObject
{
    Q_OBJECT

public:
    // Starts the thread, which attaches the history's connection and then runs `first` before
    // anything asked of it (the event log lets the writer store the start entry there, so that
    // the first list holds it).
    explicit HistoryThread(const ConnectionSettings& settings, std::function<void()> first = {});
    // Ends the thread after what was asked, waiting as long as that takes; finish() bounds it.
    ~HistoryThread() override;

    HistoryThread(const HistoryThread&) = delete;
    HistoryThread& operator=(const HistoryThread&) = delete;

    // Runs `work` with the history's source on the history's thread, after everything asked
    // before, then `done` with what `work` returned, on the thread of `context` (unless it is gone
    // by then). Asked from this object's thread.
    template <typename Work, typename Done> void run(QObject* context, Work work, Done done)
    {
        using Answer = decltype(work(std::declval<HistorySource&>()));
        begin();
        // Looked at on this object's thread only, where the context lives.
        QPointer<QObject> receiver(context);
        post([this, receiver, work = std::move(work),
              done = std::move(done)](HistorySource& source) mutable {
            auto answer = std::make_shared<Answer>(work(source));
            QMetaObject::invokeMethod(
                this,
                [this, receiver, done, answer]() mutable {
                    answered();
                    if (receiver)
                        done(std::move(*answer));
                },
                Qt::QueuedConnection);
        });
    }

    // Whether something asked has not been answered yet.
    bool isWaiting() const noexcept { return outstanding_ > 0; }

    // Asks the thread to end once what was asked before is done: the source commits the history
    // transaction and lets go of its connection. Returns at once.
    void requestFinish();
    // requestFinish(), then waits at most `timeout` for the thread to end; true once it has. When
    // it has not (its server does not answer), the thread goes on and holds on to this object:
    // whoever gives up on it must leave it alone and end the process.
    bool finish(std::chrono::milliseconds timeout);

    // Waits until everything asked before is done, then returns what `look` tells of the source.
    // For tests and nothing else: it waits for the server.
    template <typename Look> auto inspect(Look look)
    {
        using Answer = decltype(look(std::declval<const HistorySource&>()));
        std::optional<Answer> answer;
        QSemaphore done;
        post([&](HistorySource& source) {
            answer.emplace(look(std::as_const(source)));
            done.release();
        });
        done.acquire();
        return std::move(*answer);
    }

signals:
    // Something was asked while nothing waited, or the last answer came.
    void waitingChanged(bool waiting);

private:
    void post(std::function<void(HistorySource&)> job);
    // One more thing asked, and one answered: on this object's thread.
    void begin();
    void answered();

    // The source is made, used and destroyed on this thread only.
    WorkerThread thread_;
    std::unique_ptr<HistorySource> source_;
    int outstanding_ = 0;
};

} // namespace vorlen
