#pragma once

#include "common/CoalescedCall.h"
#include "common/WorkerThread.h"
#include "eventlog/ConnectionSettings.h"
#include "site/SiteAlarm.h"

#include <QObject>
#include <chrono>
#include <memory>
#include <vector>

class QTimer;

namespace vorlen {

class Journal;
class SiteFeedReader;

// How a desk of a central log takes part in the site's feed.
struct SiteFeedSettings
{
    // A desk that was off or could not hear shows, when it hears again, the unattended alarms of
    // the other desks of this many last minutes (setting missed_alarms_minutes).
    std::chrono::minutes missedWindow{15};
    // Whether the sound stops once another desk has attended every alarm that it sounds for
    // (setting stop_sound_when_attended); by default only this desk's own "Silenciar" stops it.
    bool stopSoundWhenAttended = false;

    // From vorlen.conf, the user's then the system's.
    static SiteFeedSettings fromInstallation();
};

// The site's feed for one desk, read on a thread of its own over a connection of its own (the
// log's settings: off this machine encrypted and authenticated by SRP), so that the window's
// thread never waits for the server. It hands over the alarms that the other desks of a central
// log receive, once each, and who attended which; it records this desk's attendances. On a log
// without the feed it reads nothing and says nothing after its first attach.
//
// While it cannot hear the site (the server away, its events refused or their connection lost),
// it tries again every few seconds, and only then: a desk that hears costs nothing while nothing
// happens.
class SiteFeed : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds retryInterval{2000};

    // Starts the thread, which connects and reads the alarms missed of the last minutes.
    // `journal` is this desk's: the alarms of any identity it has had are never handed over. It
    // outlives the feed.
    SiteFeed(const ConnectionSettings& settings, const Journal& journal,
             std::chrono::minutes missedWindow);
    // Ends the thread; waits for it as long as a server that no longer answers can hold it.
    ~SiteFeed() override;

    // Asks the thread to end once what was asked of it so far is done; its last work is to
    // record the attendances that wait. Returns at once.
    void requestFinish();
    // requestFinish(), then waits at most `timeout` for that. False while a server that does not
    // answer still holds it: the feed must then be left to the end of the process, which it does
    // not hold up.
    bool finish(std::chrono::milliseconds timeout);

    SiteFeed(const SiteFeed&) = delete;
    SiteFeed& operator=(const SiteFeed&) = delete;

    // Records that this desk attended these alarms now; returns at once. What the server cannot
    // take now waits until it can, for as long as the program runs (also one asked for just
    // before the end: the end records it within its grace).
    void attend(const std::vector<EntryIdentity>& entries);

signals:
    // From the feed's thread.
    void alarmsArrived(const std::vector<vorlen::SiteAlarm>& alarms);
    void attended(const std::vector<vorlen::SiteAttendance>& attendances);
    // Whether the desk hears the site: each change, only for a log known to have a feed (or one
    // off this machine, a central log).
    void hearingChanged(bool hearing, const QString& cause);

private:
    void readNow();

    ConnectionSettings settings_;
    // The reader and the retry timer are made, used and destroyed on this thread only.
    WorkerThread thread_;
    std::unique_ptr<SiteFeedReader> reader_;
    QTimer* retry_ = nullptr;
    bool hearing_ = true;
    CoalescedCall read_{thread_.worker(), [this] {
                            readNow();
                        }};
};

} // namespace vorlen
