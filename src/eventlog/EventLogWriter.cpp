#include "EventLogWriter.h"

#include "eventlog/DB.h"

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
            database_ = std::make_unique<TDatabase>(TDatabase::Part::Writer, settings, journal);
            connect(database_.get(), &TDatabase::logStateChanged, this,
                    &EventLogWriter::logStateChanged, Qt::DirectConnection);
            emit wrote();
        },
        Qt::QueuedConnection);
}

EventLogWriter::~EventLogWriter()
{
    // Queued behind every write asked for so far.
    QMetaObject::invokeMethod(
        worker_,
        [this] {
            database_.reset();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    thread_.wait();
    delete worker_;
}

void EventLogWriter::write()
{
    if (requested_.exchange(true))
        return;
    QMetaObject::invokeMethod(
        worker_,
        [this] {
            requested_ = false;
            database_->writeJournal();
            emit wrote();
        },
        Qt::QueuedConnection);
}

void EventLogWriter::reportState()
{
    QMetaObject::invokeMethod(
        worker_,
        [this] { emit logStateChanged(database_->isLogWritable(), database_->logFailure()); },
        Qt::QueuedConnection);
}

} // namespace vorlen
