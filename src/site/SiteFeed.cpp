#include "SiteFeed.h"

#include "common/Clock.h"
#include "site/SiteFeedReader.h"

#include <QDeadlineTimer>
#include <QSettings>
#include <QTimer>

namespace vorlen {

SiteFeedSettings SiteFeedSettings::fromInstallation()
{
    // vorlen.conf of the user, falling back to the system's, as the log's own settings.
    const QSettings file(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("vorlen"),
                         QStringLiteral("vorlen"));
    SiteFeedSettings settings;
    bool valid = false;
    const int minutes = file.value(QStringLiteral("missed_alarms_minutes")).toInt(&valid);
    if (valid && minutes >= 0)
        settings.missedWindow = std::chrono::minutes(minutes);
    settings.stopSoundWhenAttended =
        file.value(QStringLiteral("stop_sound_when_attended"), false).toBool();
    return settings;
}

SiteFeed::SiteFeed(const ConnectionSettings& settings, quint64 ownJournal,
                   std::chrono::minutes missedWindow)
    : settings_(settings), worker_(new QObject)
{
    qRegisterMetaType<std::vector<SiteAlarm>>();
    qRegisterMetaType<std::vector<SiteAttendance>>();
    thread_.setObjectName(QStringLiteral("site feed"));
    worker_->moveToThread(&thread_);
    thread_.start();
    QMetaObject::invokeMethod(
        worker_,
        [this, ownJournal, missedWindow] {
            reader_ = std::make_unique<SiteFeedReader>(
                settings_, ownJournal, missedWindow,
                SiteFeedReader::Handlers{
                    .notified = [this] { read_.request(); },
                    .alarms =
                        [this](const std::vector<SiteAlarm>& alarms) {
                            emit alarmsArrived(alarms);
                        },
                    .attendances =
                        [this](const std::vector<SiteAttendance>& attendances) {
                            emit attended(attendances);
                        }});
            retry_ = new QTimer(worker_);
            retry_->setSingleShot(true);
            retry_->setInterval(retryInterval);
            connect(retry_, &QTimer::timeout, worker_, [this] { readNow(); });
            readNow();
        },
        Qt::QueuedConnection);
}

SiteFeed::~SiteFeed()
{
    finish(std::chrono::milliseconds::max());
    delete worker_;
}

bool SiteFeed::finish(std::chrono::milliseconds timeout)
{
    if (!finishing_) {
        finishing_ = true;
        // Queued behind every attendance asked for so far.
        QMetaObject::invokeMethod(
            worker_,
            [this] {
                delete retry_;
                retry_ = nullptr;
                reader_.reset();
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
    }
    return timeout == std::chrono::milliseconds::max()
               ? thread_.wait()
               : thread_.wait(QDeadlineTimer(timeout.count()));
}

void SiteFeed::attend(const std::vector<EntryIdentity>& entries)
{
    if (entries.empty())
        return;
    const QDateTime when = Clock::now();
    QMetaObject::invokeMethod(
        worker_,
        [this, entries, when] {
            if (!reader_)
                return;
            reader_->attend(entries, when);
            read_.request();
        },
        Qt::QueuedConnection);
}

void SiteFeed::readNow()
{
    if (!reader_)
        return;
    reader_->read();
    const SiteFeedReader::State state = reader_->state();
    const bool deaf = state == SiteFeedReader::State::Deaf;
    // A log that has no feed is no fault; one not reached yet is, when it is off this machine.
    const bool known = state == SiteFeedReader::State::Hearing || deaf;
    if (deaf)
        retry_->start();
    else
        retry_->stop();
    if (known && hearing_ == deaf && (!deaf || settings_.wire.secure || reader_->wasHeard())) {
        hearing_ = !deaf;
        emit hearingChanged(hearing_, reader_->cause());
    }
}

} // namespace vorlen
