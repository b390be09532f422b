#pragma once

#include "desk/EntryRuns.h"
#include "intake/AlarmDatagram.h"
#include "site/SiteAlarm.h"

#include <QObject>
#include <QString>
#include <deque>
#include <map>
#include <vector>

namespace vorlen {

class AlarmPresenter;
class SiteFeed;
class TMainForm;

// What a desk of a central log does with the site's feed. The other desks' alarms reach the
// alarm presenter like the desk's own (labels, row, sound, flashing), the receiving desk named
// after the location ("Sala 12 — recebido por RECEPCAO"); the list says who attended each alarm
// ("atendido por SEGURANCA 07:15:32"); this desk's "Silenciar" is recorded as its attendance of
// every alarm it was sounding for; and, where the desk wants it, the sound stops once other desks
// have attended every alarm that it sounds for.
//
// Nothing it keeps grows with the run: the alarms sounding are runs of numbers, and attendances
// are kept for the alarms the window lists and for as many read before their alarm.
class SiteAlarms : public QObject
{
    Q_OBJECT

public:
    SiteAlarms(AlarmPresenter& presenter, TMainForm& window, SiteFeed& feed,
               bool stopSoundWhenAttended, QObject* parent = nullptr);

private:
    // What is known of an alarm that the window lists, or that was attended before it came.
    struct Known
    {
        std::vector<SiteAttendance> attendances;
        // Rows of the window that show it.
        int rows = 0;
        // Attended while the window did not list it (before it came, or after its row went), and
        // kept among the newest such.
        bool unlisted = false;
    };

    void present(const std::vector<SiteAlarm>& alarms);
    // Every alarm as the window has just shown it, this desk's own and the site's.
    void noteShown(const std::vector<ReceivedAlarm>& alarms);
    void noteSounding(const EntryIdentity& entry, const Known& known);
    void showAttendances(const std::vector<SiteAttendance>& attendances);
    void noteAttended(const SiteAttendance& attendance);
    void stopSoundIfAttended();
    void silence();
    // What is known of an alarm goes once the window no longer lists it and it is no longer
    // among the newest attended unlisted.
    void forgetUnlessKept(const EntryIdentity& entry);

    AlarmPresenter& presenter_;
    TMainForm& window_;
    SiteFeed& feed_;
    bool stopSoundWhenAttended_;
    // The alarms shown since this desk's operator last silenced, and those of them that no desk
    // has attended yet.
    EntryRuns sounding_;
    EntryRuns unattended_;
    // An alarm shown since could not be kept among the unattended: only this desk's own
    // "Silenciar" stops the sound then.
    bool unattendedUnknown_ = false;
    bool toldUnrecorded_ = false;
    std::map<EntryIdentity, Known> known_;
    // The alarms the window lists, oldest first; those attended unlisted, likewise.
    std::deque<EntryIdentity> listed_;
    std::deque<EntryIdentity> attendedUnlisted_;
};

} // namespace vorlen
