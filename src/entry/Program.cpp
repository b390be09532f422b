#include "Program.h"

#include "alarm/AlarmReceiver.h"
#include "alarm/Main.h"
#include "alarm/TrayIcon.h"
#include "entry/Application.h"
#include "eventlog/DB.h"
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
}

void Program::start()
{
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
        MainForm.get(), [form = MainForm.get()](const Alarm& alarm) { form->ShowAlarm(alarm); });
    QObject::connect(MainForm.get(), &TMainForm::firstPaintDone, MainForm.get(),
                     [receiver = receiver.get()] { receiver->startHandOvers(); });
    receiver->open();

    Database = std::make_unique<TDatabase>(ConnectionSettings::fromInstallation());
    QObject::connect(MainForm.get(), &TMainForm::eventToLog, Database.get(),
                     &TDatabase::LogEvent);

    formHistorico = std::make_unique<TformHistorico>(*Database);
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
        ErrorBox::showCurrentException(ErrorBox::Modality::TrayStaysReachable);
        return 0;
    }
    program.show();
    app.exec();
    return 0;
}

} // namespace vorlen
