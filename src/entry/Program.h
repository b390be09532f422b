#pragma once

#include <memory>
#include <vector>

namespace vorlen {

class AlarmReceiver;
class EventLogWriter;
class Journal;
class ReceiverHealth;
class SessionBus;
class TDatabase;
class TMainForm;
class TformHistorico;
class TrayIcon;
struct ReceivedAlarm;

// The program's objects and how they meet. start() creates the alarm window with its
// notification-area icon, opens the alarm receiver with its journal, then creates the event log
// (its writer on a thread of its own, its history part here), the receiver's health shown on the
// icon, the history window and the copy's name on the session bus, in this order; they are
// destroyed in the reverse one. Each gets what it needs through its constructor or a signal
// connected here.
class Program
{
public:
    Program();
    ~Program();

    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Throws when a step fails; what was created by then stays until the program is destroyed,
    // so that the icon's menu still answers while the error box is up.
    void start();
    // Shows the alarm window, whose first paint hides it again and lets alarms in.
    void show();
    // The message loop has ended: pending and later hand-overs are given up.
    void endHandOvers();

private:
    void presentAlarms(const std::vector<ReceivedAlarm>& alarms);
    void openHistoryWindow();
    void quit();
    void watchHealth();
    void announceMissingTray();

    std::unique_ptr<Journal> journal;
    std::unique_ptr<TMainForm> MainForm;
    std::unique_ptr<TrayIcon> tray;
    std::unique_ptr<AlarmReceiver> receiver;
    std::unique_ptr<EventLogWriter> logWriter;
    std::unique_ptr<TDatabase> Database;
    std::unique_ptr<ReceiverHealth> health;
    std::unique_ptr<TformHistorico> formHistorico;
    std::unique_ptr<SessionBus> sessionBus;
};

// The whole program: the application object and the program's objects, the message loop, and
// the end; returns 0. With --history or --quit alone, asks the running copy instead and returns
// SessionBus::ask's exit code.
int RunVorlen(int& argc, char** argv);

} // namespace vorlen
