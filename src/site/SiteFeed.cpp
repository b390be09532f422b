#include "SiteFeed.h"

#include "common/Clock.h"
#include "site/SiteFeedReader.h"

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

SiteFeed::SiteFeed(const ConnectionSettings& settings, const Journal& journal,
                   std::chrono::minutes missedWindow)
    : settings_(settings), thread_(QStringLiteral("site feed"), [this] {
          // A "Silenciar" just before the end asked for a read that would come after this.
          if (reader_)
              reader_->recordWaitingAttendances();
          delete retry_;
          retry_ = nullptr;
          reader_.reset();
      })
{
    qRegisterMetaType<std::vector<SiteAlarm>>();
    qRegisterMetaType<std::vector<SiteAttendance>>();
    thread_.post([this, &journal, missedWindow] {
        reader_ = std::make_unique<SiteFeedReader>(
            settings_, journal, missedWindow,
            SiteFeedReader::Handlers{
                .notified = [this] { read_.request(); },
                .alarms =
                    [this](const std::vector<SiteAlarm>& alarms) { emit alarmsArrived(alarms); },
                .attendances =
                    [this](const std::vector<SiteAttendance>& attendances) {
                        emit attended(attendances);
                    }});
        retry_ = new QTimer(&thread_.worker());
        retry_->setSingleShot(true);
        retry_->setInterval(retryInterval);
        connect(retry_, &QTimer::timeout, &thread_.worker(), [this] { readNow(); });
        readNow();
    });
}

SiteFeed::~SiteFeed()
{
    thread_.finish(std::chrono::milliseconds::max());
}

void SiteFeed::requestFinish()
{
    // Behind every attendance asked for so far.
    thread_.requestFinish();
}

bool SiteFeed::finish(std::chrono::milliseconds timeout)
{
    return thread_.finish(timeout);
}

void SiteFeed::attend(const std::vector<EntryIdentity>& entries)
{
    if (entries.empty())
        return;
    const QDateTime when = Clock::now();
    thread_.post([this, entries, when] {
        if (!reader_)
            return;
        reader_->attend(entries, when);
        read_.request();
    });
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
    // Attendances that wait for another try of their own to end are tried again as well.
    if (deaf || reader_->hasWaitingAttendances())
        retry_->start();
    else
        retry_->stop();
    if (known && hearing_ == deaf && (!deaf || settings_.wire.secure || reader_->wasHeard())) {
        hearing_ = !deaf;
        emit hearingChanged(hearing_, reader_->cause());
    }
}

} // namespace vorlen
