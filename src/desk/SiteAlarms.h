#pragma once

#include "intake/AlarmDatagram.h"
#include "site/SiteAlarm.h"

#include <QObject>
#include <QString>
#include <map>
#include <set>
#include <vector>

namespace vorlen {

class SiteFeed;
class TMainForm;

// What a desk of a central log does with the site's feed. The other desks' alarms come up in the
// alarm window like its own (labels, row, sound, flashing), the receiving desk named after the
// location ("Sala 12 — recebido por RECEPCAO"); the list says who attended each alarm
// ("atendido por SEGURANCA 07:15:32"); this desk's "Silenciar" is recorded as its attendance of
// every alarm it was sounding for; and, where the desk wants it, the sound stops once other desks
// have attended every alarm that it sounds for.
class SiteAlarms : public QObject
{
    Q_OBJECT

public:
    SiteAlarms(TMainForm& window, SiteFeed& feed, bool stopSoundWhenAttended,
               QObject* parent = nullptr);

    // This desk's own alarms, as the window has just shown them.
    void noteShown(const std::vector<ReceivedAlarm>& alarms);

private:
    void present(const std::vector<SiteAlarm>& alarms);
    void showAttendances(const std::vector<SiteAttendance>& attendances);
    void silence();

    TMainForm& window_;
    SiteFeed& feed_;
    bool stopSoundWhenAttended_;
    // What came before the window's first paint, which hides it once: shown after it.
    std::vector<ReceivedAlarm> early_;
    // The alarms shown since this desk's operator last silenced.
    std::vector<EntryIdentity> sounding_;
    std::map<EntryIdentity, std::vector<SiteAttendance>> attendances_;
};

} // namespace vorlen
