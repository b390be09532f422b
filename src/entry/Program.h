#pragma once

#include "dc09/Dc09Settings.h"
#include "eventlog/ConnectionSettings.h"
#include "site/SiteFeed.h"
#include "supervision/ButtonSupervision.h"

#include <QString>
#include <chrono>
#include <memory>
#include <vector>

namespace vorlen {

class AlarmPresenter;
class AlarmReceiver;
class Dc09Intake;
class EventHistory;
class Journal;
class ReceiverHealth;
class SessionBus;
class SiteAlarms;
class Supervision;
class ButtonsWindow;
class TDatabase;
class TMainForm;
class TformHistorico;
class TrayIcon;
struct ReceivedAlarm;

// What the program reads from the machine it runs on. main() passes the installation's; the
// tests pass scratch ones, and so run the program's own object graph.
struct ProgramSettings
{
    // Where the event log lives and the account that writes it.
    ConnectionSettings eventLog;
    // The journal of received alarms.
    QString journalPath;
    // The UDP port that the panic buttons send to (0: a free one).
    quint16 port = 0;
    // SIA DC-09 from alarm panels and transmitters: off unless a port is set.
    Dc09Settings dc09 = {};

    // vorlen.conf of the user, then of the system; the user's journal; port 4000.
    static ProgramSettings fromInstallation();
};

// The program's objects and how they meet. start() creates the alarm window with its presenter
// and its notification-area icon, opens the alarm receiver with its journal and, when its port
// is set, the DC-09 intake beside it, then creates the
// event log's writer and the history (each on a thread of their own), the receiver's health shown
// on the icon, the site's feed, the history window and the copy's name on the session bus, in
// this order; they are destroyed in the reverse one. Each gets what it needs through its
// constructor or a signal connected here. Nothing of this waits for the server: the history's first
// list comes later, and when it fails the program shows why and ends, as a start that fails.
class Program
{
public:
    // How long the end of the program waits for the event log's writer to write what waits, for
    // the history to store a comment still pending and for the site's feed to record this desk's
    // attendances, side by side.
    static constexpr std::chrono::milliseconds writerGrace{3000};

    Program();
    ~Program();

    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Throws when a step fails; what was created by then stays until the program is destroyed,
    // so that the icon's menu still answers while the error box is up.
    // `site` says how the desk takes part in a central log's feed of the site's alarms.
    // `supervision` says how long a supervised button may stay unheard.
    void start(const ProgramSettings& settings, const SiteFeedSettings& site = {},
               const SupervisionSettings& supervision = {});
    // Shows the alarm window, whose first paint hides it again and lets alarms in.
    void show();
    // The message loop has ended: pending and later hand-overs are given up.
    void endHandOvers();

    // The parts, for the tests that drive the program in their own process.
    TMainForm* alarmWindow() const noexcept { return MainForm.get(); }
    TrayIcon* trayIcon() const noexcept { return tray.get(); }
    AlarmReceiver* alarmReceiver() const noexcept { return receiver.get(); }
    AlarmPresenter* alarmPresenter() const noexcept { return presenter.get(); }
    TDatabase* eventLog() const noexcept { return Database.get(); }
    EventHistory* eventHistory() const noexcept { return history.get(); }
    TformHistorico* historyWindow() const noexcept { return formHistorico.get(); }
    Journal* journalOfAlarms() const noexcept { return journal.get(); }
    Supervision* buttonSupervision() const noexcept { return supervision.get(); }
    Dc09Intake* dc09() const noexcept { return dc09Intake.get(); }
    ButtonsWindow* buttonsWindow() const noexcept { return formBotoes.get(); }

private:
    void presentAlarms(const std::vector<ReceivedAlarm>& alarms);
    void openHistoryWindow();
    void openButtonsWindow();
    void quit();
    void failStart(const QString& message, const QString& details);
    void superviseButtons(const ProgramSettings& settings, const SupervisionSettings& supervision);
    void listenForDc09(const Dc09Settings& settings);
    void watchHealth();
    void tellLostButtons();
    void announceMissingTray();
    void joinSite(const ConnectionSettings& eventLog, const SiteFeedSettings& site);
    void closeTheDoor();
    void finishWithinGrace();

    std::unique_ptr<Journal> journal;
    std::unique_ptr<TMainForm> MainForm;
    std::unique_ptr<AlarmPresenter> presenter;
    std::unique_ptr<TrayIcon> tray;
    std::unique_ptr<AlarmReceiver> receiver;
    std::unique_ptr<Supervision> supervision;
    std::unique_ptr<Dc09Intake> dc09Intake;
    std::unique_ptr<TDatabase> Database;
    std::unique_ptr<EventHistory> history;
    std::unique_ptr<ReceiverHealth> health;
    std::unique_ptr<TformHistorico> formHistorico;
    // Made when the operator first asks for it.
    std::unique_ptr<ButtonsWindow> formBotoes;
    std::unique_ptr<SessionBus> sessionBus;
    // The history's first list failed: the program is ending.
    bool startFailed = false;
    bool quitting = false;
    std::unique_ptr<SiteFeed> feed;
    std::unique_ptr<SiteAlarms> siteAlarms;
};

// The whole program: the application object and the program's objects, the message loop, and
// the end; returns 0. With --history or --quit alone, asks the running copy instead and returns
// SessionBus::ask's exit code.
int RunVorlen(int& argc, char** argv);

} // namespace vorlen
