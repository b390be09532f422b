#include "EventLogWriter.h"

#include "eventlog/JournalWriter.h"
#include "journal/Journal.h"

#include <QSemaphore>
#include <QTimer>

namespace vorlen {

EventLogWriter::EventLogWriter(const ConnectionSettings& settings, Journal& journal)
    : thread_(QStringLiteral("event log"), [this] {
          delete retry_;
          retry_ = nullptr;
          writer_.reset();
      })
{
    thread_.post([this, settings, &journal] {
        writer_ = std::make_unique<JournalWriter>(
            settings, journal,
            journal.path().isEmpty() ? QString()
                                     : JournalWriter::refusedPathBeside(journal.path()));
        connect(writer_.get(), &JournalWriter::logStateChanged, this,
                &EventLogWriter::logStateChanged, Qt::DirectConnection);
        retry_ = new QTimer(&thread_.worker());
        retry_->setSingleShot(true);
        retry_->setInterval(retryInterval);
        connect(retry_, &QTimer::timeout, &thread_.worker(), [this] { writeNow(); });
        writeNow();
    });
}

EventLogWriter::~EventLogWriter()
{
    thread_.finish(std::chrono::milliseconds::max());
}

void EventLogWriter::requestFinish()
{
    // Behind every write asked for so far.
    thread_.requestFinish();
}

bool EventLogWriter::finish(std::chrono::milliseconds timeout)
{
    return thread_.finish(timeout);
}

void EventLogWriter::write()
{
    write_.request();
}

void EventLogWriter::writeNow()
{
    if (!writer_)
        return;
    if (writer_->write())
        retry_->stop();
    else
        retry_->start();
    emit wrote();
}

void EventLogWriter::reportState()
{
    thread_.post([this] {
        if (writer_)
            emit logStateChanged(writer_->isLogWritable(), writer_->logFailure());
    });
}

bool EventLogWriter::waitUntilWritten(std::chrono::milliseconds timeout)
{
    const auto done = std::make_shared<QSemaphore>();
    thread_.post([done] { done->release(); });
    return done->tryAcquire(1, static_cast<int>(timeout.count()));
}

} // namespace vorlen
