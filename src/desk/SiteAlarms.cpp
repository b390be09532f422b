#include "SiteAlarms.h"

#include "common/Diagnostics.h"
#include "desk/AlarmPresenter.h"
#include "desk/Main.h"
#include "site/AttendanceText.h"
#include "site/SiteFeed.h"

#include <algorithm>

namespace vorlen {

SiteAlarms::SiteAlarms(AlarmPresenter& presenter, TMainForm& window, SiteFeed& feed,
                       bool stopSoundWhenAttended, QObject* parent)
    : QObject(parent), presenter_(presenter), window_(window), feed_(feed),
      stopSoundWhenAttended_(stopSoundWhenAttended)
{
    connect(&feed_, &SiteFeed::alarmsArrived, this, &SiteAlarms::present);
    connect(&feed_, &SiteFeed::attended, this, &SiteAlarms::showAttendances);
    connect(&presenter_, &AlarmPresenter::shown, this, &SiteAlarms::noteShown);
    connect(&presenter_, &AlarmPresenter::silenced, this, &SiteAlarms::silence);
}

void SiteAlarms::present(const std::vector<SiteAlarm>& alarms)
{
    std::vector<ReceivedAlarm> shown;
    shown.reserve(alarms.size());
    for (const SiteAlarm& alarm : alarms)
        shown.push_back(
            {Alarm{QString::fromLatin1(alarm.local), QString::fromLatin1(alarm.mensagem)},
             alarm.received, alarm.entry.journal, alarm.entry.sequence, alarm.desk});
    presenter_.present(shown);
}

void SiteAlarms::noteShown(const std::vector<ReceivedAlarm>& alarms)
{
    for (const ReceivedAlarm& alarm : alarms) {
        if (alarm.journal == 0)
            continue;
        const EntryIdentity entry{alarm.journal, alarm.sequence};
        Known& known = known_[entry];
        ++known.rows;
        listed_.push_back(entry);
        noteSounding(entry, known);
        // An attendance read before the alarm's row was there.
        if (!known.attendances.empty())
            window_.ShowAttendance(entry.journal, entry.sequence,
                                   AttendanceText(known.attendances));
    }
    // The window keeps its newest rows only.
    while (listed_.size() > static_cast<std::size_t>(TMainForm::maxListedAlarms)) {
        const EntryIdentity gone = listed_.front();
        listed_.pop_front();
        if (const auto known = known_.find(gone); known != known_.end())
            --known->second.rows;
        forgetUnlessKept(gone);
    }
}

void SiteAlarms::noteSounding(const EntryIdentity& entry, const Known& known)
{
    if (!sounding_.insert(entry) && !toldUnrecorded_) {
        toldUnrecorded_ = true;
        qCWarning(lcSite).noquote()
            << QStringLiteral("the alarms shown since this desk last silenced fall into more than "
                              "%1 runs of numbers; its \"Silenciar\" is not recorded for those "
                              "beyond")
                   .arg(EntryRuns::maxRuns);
    }
    if (known.attendances.empty() && !unattended_.insert(entry))
        unattendedUnknown_ = true;
}

void SiteAlarms::showAttendances(const std::vector<SiteAttendance>& attendances)
{
    for (const SiteAttendance& attendance : attendances)
        noteAttended(attendance);
    stopSoundIfAttended();
}

void SiteAlarms::noteAttended(const SiteAttendance& attendance)
{
    Known& known = known_[attendance.entry];
    known.attendances.push_back(attendance);
    std::stable_sort(known.attendances.begin(), known.attendances.end(),
                     [](const auto& a, const auto& b) { return a.attended < b.attended; });
    window_.ShowAttendance(attendance.entry.journal, attendance.entry.sequence,
                           AttendanceText(known.attendances));
    // Where it cannot be taken out, it counts as unattended: the sound goes on.
    unattended_.erase(attendance.entry);
    if (known.rows > 0 || known.unlisted)
        return;
    known.unlisted = true;
    attendedUnlisted_.push_back(attendance.entry);
    if (attendedUnlisted_.size() > static_cast<std::size_t>(TMainForm::maxListedAlarms)) {
        const EntryIdentity gone = attendedUnlisted_.front();
        attendedUnlisted_.pop_front();
        if (const auto oldest = known_.find(gone); oldest != known_.end())
            oldest->second.unlisted = false;
        forgetUnlessKept(gone);
    }
}

void SiteAlarms::forgetUnlessKept(const EntryIdentity& entry)
{
    const auto known = known_.find(entry);
    if (known != known_.end() && known->second.rows <= 0 && !known->second.unlisted)
        known_.erase(known);
}

void SiteAlarms::stopSoundIfAttended()
{
    // Stopped without this desk's own attendance: its operator has not acted.
    if (stopSoundWhenAttended_ && !sounding_.empty() && !unattendedUnknown_ && unattended_.empty())
        presenter_.stopSound();
}

void SiteAlarms::silence()
{
    const std::vector<EntryIdentity> entries = sounding_.entries();
    sounding_.clear();
    unattended_.clear();
    unattendedUnknown_ = false;
    toldUnrecorded_ = false;
    feed_.attend(entries);
}

} // namespace vorlen
