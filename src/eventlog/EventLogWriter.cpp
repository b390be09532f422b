#include "EventLogWriter.h"

#include "eventlog/JournalWriter.h"
#include "journal/Journal.h"

#include <QDeadlineTimer>
#include <QSemaphore>
#include <QTimer>

namespace vorlen {

EventLogWriter::EventLogWriter(const ConnectionSettings& settings, Journal& journal)
    : worker_(new QObject)
{
    thread_.setObjectName(QStringLiteral("event log"));
    worker_->moveToThread(&thread_);
    thread_.start();
    QMetaObject::invokeMethod(
        worker_,
        [this, settings, &journal] {
            writer_ = std::make_unique<JournalWriter>(
                settings, journal,
                journal.path().isEmpty() ? QString()
                                         : JournalWriter::refusedPathBeside(journal.path()));
            connect(writer_.get(), &JournalWriter::logStateChanged, this,
                    &EventLogWriter::logStateChanged, Qt::DirectConnection);
            retry_ = new QTimer(worker_);
            retry_->setSingleShot(true);
            retry_->setInterval(retryInterval);
            connect(retry_, &QTimer::timeout, worker_, [this] { writeNow(); });
            writeNow();
        },
        Qt::QueuedConnection);
}

EventLogWriter::~EventLogWriter()
{
    finish(std::chrono::milliseconds::max());
    delete worker_;
}

bool EventLogWriter::finish(std::chrono::milliseconds timeout)
{
    if (!finishing_) {
        finishing_ = true;
        // Queued behind every write asked for so far.
        QMetaObject::invokeMethod(
            worker_,
            [this] {
                delete retry_;
                retry_ = nullptr;
                writer_.reset();
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
    }
    return timeout == std::chrono::milliseconds::max()
               ? thread_.wait()
               : thread_.wait(QDeadlineTimer(timeout.count()));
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
    QMetaObject::invokeMethod(
        worker_, [this] { emit logStateChanged(writer_->isLogWritable(), writer_->logFailure()); },
        Qt::QueuedConnection);
}

bool EventLogWriter::waitUntilWritten(std::chrono::milliseconds timeout)
{
    const auto done = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        worker_, [done] { done->release(); }, Qt::QueuedConnection);
    return done->tryAcquire(1, static_cast<int>(timeout.count()));
}

} // namespace vorlen
