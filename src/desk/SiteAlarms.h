#pragma once

#include "intake/AlarmDatagram.h"
#include "site/SiteAlarm.h"

#include <QObject>
#include <QString>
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
class SiteAlarms : public QObject
{
    Q_OBJECT

public:
    SiteAlarms(AlarmPresenter& presenter, TMainForm& window, SiteFeed& feed,
               bool stopSoundWhenAttended, QObject* parent = nullptr);

private:
    void present(const std::vector<SiteAlarm>& alarms);
    // Every alarm as the window has just shown it, this desk's own and the site's.
    void noteShown(const std::vector<ReceivedAlarm>& alarms);
    void showAttendances(const std::vector<SiteAttendance>& attendances);
    void silence();

    AlarmPresenter& presenter_;
    TMainForm& window_;
    SiteFeed& feed_;
    bool stopSoundWhenAttended_;
    // The alarms shown since this desk's operator last silenced.
    std::vector<EntryIdentity> sounding_;
    std::map<EntryIdentity, std::vector<SiteAttendance>> attendances_;
};

} // namespace vorlen
