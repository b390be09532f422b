#include "SiteAlarms.h"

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
        sounding_.push_back(entry);
        // An attendance read before the alarm's row was there.
        if (const auto known = attendances_.find(entry); known != attendances_.end())
            window_.ShowAttendance(entry.journal, entry.sequence, AttendanceText(known->second));
    }
}

void SiteAlarms::showAttendances(const std::vector<SiteAttendance>& attendances)
{
    for (const SiteAttendance& attendance : attendances) {
        std::vector<SiteAttendance>& known = attendances_[attendance.entry];
        known.push_back(attendance);
        std::stable_sort(known.begin(), known.end(),
                         [](const auto& a, const auto& b) { return a.attended < b.attended; });
        window_.ShowAttendance(attendance.entry.journal, attendance.entry.sequence,
                               AttendanceText(known));
    }
    if (!stopSoundWhenAttended_ || sounding_.empty())
        return;
    const bool allAttended =
        std::all_of(sounding_.begin(), sounding_.end(),
                    [&](const auto& entry) { return attendances_.count(entry) > 0; });
    // Stopped without this desk's own attendance: its operator has not acted.
    if (allAttended)
        presenter_.stopSound();
}

void SiteAlarms::silence()
{
    std::vector<EntryIdentity> entries;
    entries.swap(sounding_);
    feed_.attend(entries);
}

} // namespace vorlen
