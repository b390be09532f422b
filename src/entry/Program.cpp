#include "Program.h"

#include "alarm/AlarmReceiver.h"
#include "alarm/Main.h"
#include "alarm/TrayIcon.h"
#include "entry/Application.h"
#include "eventlog/DB.h"
#include "eventlog/Journal.h"
#include "gui/ErrorBox.h"
#include "history/HistoricoForm.h"

#include <QCoreApplication>

namespace vorlen {

Program::Program() = default;

Program::~Program()
{
    endHandOvers();
    formHistorico.reset();
    Database.reset();
    receiver.reset();
    tray.reset();
    MainForm.reset();
    journal.reset();
}

void Program::start()
{
    journal = std::make_unique<Journal>(Journal::defaultPath());
    MainForm = std::make_unique<TMainForm>();
    tray = std::make_unique<TrayIcon>();
    QObject::connect(MainForm.get(), &TMainForm::alarmRaised, tray.get(), &TrayIcon::hide);
    QObject::connect(MainForm.get(), &TMainForm::alarmsPutAway, tray.get(), &TrayIcon::show);
    QObject::connect(tray.get(), &TrayIcon::historyRequested, tray.get(),
                     [this] { openHistoryWindow(); });
    QObject::connect(tray.get(), &TrayIcon::quitRequested, tray.get(), [this] { quit(); });
    // The icon is in the notification area before the listener opens.
    tray->show();

    receiver = std::make_unique<AlarmReceiver>(
        *journal, MainForm.get(),
        [this](const std::vector<ReceivedAlarm>& alarms) { presentAlarms(alarms); });
    QObject::connect(MainForm.get(), &TMainForm::firstPaintDone, MainForm.get(),
                     [receiver = receiver.get()] { receiver->startHandOvers(); });
    receiver->open();

    // Writes first what an earlier run left in the journal, then its start entry.
    Database = std::make_unique<TDatabase>(ConnectionSettings::fromInstallation(), journal.get());

    formHistorico = std::make_unique<TformHistorico>(*Database);
}

void Program::presentAlarms(const std::vector<ReceivedAlarm>& alarms)
{
    MainForm->ShowAlarms(alarms);
    // They are in the journal already; the log writes them now, the window being up.
    if (Database)
        Database->writeJournal();
}

void Program::show()
{
    MainForm->show();
}

void Program::endHandOvers()
{
    if (receiver)
        receiver->endHandOvers();
}

void Program::openHistoryWindow()
{
    // While the error box of a failed start is up, the history window does not exist.
    if (!formHistorico)
        return;
    formHistorico->show();
    formHistorico->raise();
    formHistorico->activateWindow();
}

void Program::quit()
{
    // A comment still being typed is written now, while the operator can still hear of a
    // failure; the program ends either way.
    if (formHistorico)
        ErrorBox::guard(formHistorico.get(), [this] { Database->history().post(); });
    if (Database)
        Database->LogEvent(QStringLiteral("SISTEMA"), QStringLiteral("Sistema finalizado"));
    tray->hide();
    // Ends every loop of the thread, also the one of an error box shown during a failed start.
    QCoreApplication::exit(0);
}

int RunVorlen(int& argc, char** argv)
{
    Application app(argc, argv);
    Program program;
    try {
        program.start();
    } catch (...) {
        ErrorBox::showCurrentException();
        return 0;
    }
    program.show();
    app.exec();
    return 0;
}

} // namespace vorlen
