#include "Program.h"

#include "common/Diagnostics.h"
#include "desk/Main.h"
#include "desk/ReceiverHealth.h"
#include "desk/SiteAlarms.h"
#include "desk/TrayIcon.h"
#include "entry/Application.h"
#include "entry/DisplayPlatform.h"
#include "entry/SessionBus.h"
#include "eventlog/DB.h"
#include "gui/ErrorBox.h"
#include "historywindow/HistoricoForm.h"
#include "intake/AlarmReceiver.h"
#include "journal/Journal.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <chrono>
#include <cstring>

namespace vorlen {

Program::Program() = default;

Program::~Program()
{
    // The door closes first: from now on no alarm is acknowledged that nobody would see before
    // the next start, and a new copy of the program can start at once (the port, the journal and
    // the name on the session bus are free) while this one finishes with the server.
    endHandOvers();
    if (receiver)
        receiver->close();
    if (journal)
        journal->release();
    sessionBus.reset();
    formHistorico.reset();
    if (journal)
        journal->setStoringObserver({});
    siteAlarms.reset();
    health.reset();
    // The history and the site's feed end beside the writer, within the same grace: a comment
    // still pending is posted and the history transaction committed, the attendances of this
    // desk recorded.
    const QDeadlineTimer grace(writerGrace);
    const auto remaining = [&grace] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            grace.remainingTimeAsDuration());
    };
    if (feed)
        feed->finish(std::chrono::milliseconds::zero());
    if (Database)
        Database->endHistory();
    if (feed && !feed->finish(remaining())) {
        qCWarning(lcEventLog).noquote()
            << QStringLiteral("the site's feed did not let go of the server within %1 s; the "
                              "program ends without it")
                   .arg(std::chrono::duration_cast<std::chrono::seconds>(writerGrace).count());
        [[maybe_unused]] SiteFeed* kept = feed.release();
    }
    feed.reset();
    // The writer writes what was asked for until now (the stop entry, when there is one), for as
    // long as a server at hand takes. One out of reach is not waited for: what it did not take
    // stays in the journal for the next start, and the writer's thread, still waiting on the
    // server, keeps the event log and the journal; the process ends around it.
    if (Database && !Database->writer().finish(remaining())) {
        qCWarning(lcEventLog).noquote()
            << QStringLiteral("the server did not take what waits within %1 s; it stays in the "
                              "journal for the next start")
                   .arg(std::chrono::duration_cast<std::chrono::seconds>(writerGrace).count());
        [[maybe_unused]] TDatabase* kept = Database.release();
        [[maybe_unused]] Journal* alsoKept = journal.release();
    }
    // Likewise the history's thread: a comment it could not store by then is lost, as with a
    // crash.
    if (Database && !Database->finishHistory(remaining())) {
        qCWarning(lcHistory).noquote()
            << QStringLiteral("the server did not answer the history within %1 s; a comment not "
                              "stored by then is lost")
                   .arg(std::chrono::duration_cast<std::chrono::seconds>(writerGrace).count());
        [[maybe_unused]] TDatabase* kept = Database.release();
    }
    Database.reset();
    receiver.reset();
    tray.reset();
    MainForm.reset();
    journal.reset();
}

ProgramSettings ProgramSettings::fromInstallation()
{
    return {ConnectionSettings::fromInstallation(), Journal::defaultPath(), datagram::port};
}

void Program::start(const ProgramSettings& settings, const SiteFeedSettings& site)
{
    journal = std::make_unique<Journal>(settings.journalPath);
    MainForm = std::make_unique<TMainForm>();
    tray = std::make_unique<TrayIcon>();
    QObject::connect(MainForm.get(), &TMainForm::alarmRaised, tray.get(), &TrayIcon::hide);
    QObject::connect(MainForm.get(), &TMainForm::alarmsPutAway, tray.get(), &TrayIcon::show);
    QObject::connect(tray.get(), &TrayIcon::historyRequested, tray.get(),
                     [this] { openHistoryWindow(); });
    QObject::connect(tray.get(), &TrayIcon::quitRequested, tray.get(), [this] { quit(); });
    // The icon is in the notification area before the listener opens.
    tray->show();
    if (!TrayIcon::isTrayAvailable())
        announceMissingTray();

    receiver = std::make_unique<AlarmReceiver>(
        *journal, MainForm.get(),
        [this](const std::vector<ReceivedAlarm>& alarms) { presentAlarms(alarms); });
    QObject::connect(MainForm.get(), &TMainForm::firstPaintDone, MainForm.get(),
                     [receiver = receiver.get()] { receiver->startHandOvers(); });
    receiver->open(settings.port);

    // The writer writes first what an earlier run left in the journal, then the start entry.
    Database = std::make_unique<TDatabase>(settings.eventLog, *journal);

    watchHealth();
    joinSite(settings.eventLog, site);

    // Asks for its first list and comes up at once; a first list that fails ends the program.
    formHistorico = std::make_unique<TformHistorico>(*Database);
    QObject::connect(
        formHistorico.get(), &TformHistorico::firstListFailed, tray.get(),
        [this](const QString& message, const QString& details) { failStart(message, details); });

    // Only a copy that listens for alarms takes the name: a second one has failed by now.
    sessionBus = std::make_unique<SessionBus>();
    QObject::connect(sessionBus.get(), &SessionBus::historyRequested, sessionBus.get(),
                     [this] { openHistoryWindow(); });
    QObject::connect(sessionBus.get(), &SessionBus::quitRequested, sessionBus.get(),
                     [this] { quit(); });
    sessionBus->registerCopy();
}

void Program::watchHealth()
{
    // The journal says how many entries wait for the event log.
    health = std::make_unique<ReceiverHealth>(
        [this] { return static_cast<qsizetype>(Database->waitingEntries()); });
    ReceiverHealth* watched = health.get();
    // The journal says on the listener's thread whether alarms can be kept on disk.
    journal->setStoringObserver([watched](bool storing, const QString& cause) {
        QMetaObject::invokeMethod(
            watched, [watched, storing, cause] { watched->setStorageState(storing, cause); },
            Qt::QueuedConnection);
    });
    watched->setStorageState(journal->isStoring(), journal->storingFailure());
    QObject::connect(watched, &ReceiverHealth::changed, tray.get(),
                     [this, watched] { tray->showHealth(watched->isWell(), watched->toolTip()); });
    QObject::connect(watched, &ReceiverHealth::faultBegan, tray.get(),
                     [this](const QString& message) { tray->tell(message, true); });
    QObject::connect(watched, &ReceiverHealth::faultEnded, tray.get(),
                     [this](const QString& message) { tray->tell(message, false); });
    // The writer says how the log fares: each change, and now how its first write went.
    EventLogWriter& writer = Database->writer();
    QObject::connect(&writer, &EventLogWriter::logStateChanged, watched,
                     &ReceiverHealth::setEventLogState);
    QObject::connect(&writer, &EventLogWriter::wrote, watched, &ReceiverHealth::refresh);
    writer.reportState();
    AlarmSound* sound = MainForm->player();
    QObject::connect(sound, &AlarmSound::availabilityChanged, watched,
                     &ReceiverHealth::setSoundState);
    QObject::connect(sound, &AlarmSound::outputLevelChanged, watched,
                     &ReceiverHealth::setSoundOutputLevel);
    // What went wrong before anybody listened.
    watched->setSoundState(sound->isAvailable(), sound->unavailableCause());
    watched->setSoundOutputLevel(sound->outputLevel());
}

void Program::joinSite(const ConnectionSettings& eventLog, const SiteFeedSettings& site)
{
    // On a log without the site's feed (a desk on its own) the feed finds that out once and
    // stays quiet.
    feed = std::make_unique<SiteFeed>(eventLog, journal->identity(), site.missedWindow);
    siteAlarms = std::make_unique<SiteAlarms>(*MainForm, *feed, site.stopSoundWhenAttended);
    QObject::connect(feed.get(), &SiteFeed::hearingChanged, health.get(),
                     &ReceiverHealth::setSiteState);
}

void Program::announceMissingTray()
{
    qCWarning(lcDesktop).noquote() << (QStringLiteral(
        "no notification area in this session; Vorlen runs and shows every alarm: open the "
        "history with the menu entry's action \"Histórico de eventos\" or `vorlen --history`, "
        "end it with `vorlen --quit`"));
    tray->tell(
        QStringLiteral(
            "Vorlen está em execução e mostra cada alarme, mas esta sessão não tem área de "
            "notificação. Abra o histórico pela ação “Histórico de eventos” do Vorlen no menu de "
            "aplicativos ou com o comando vorlen --history; encerre com vorlen --quit."),
        false);
}

void Program::presentAlarms(const std::vector<ReceivedAlarm>& alarms)
{
    MainForm->ShowAlarms(alarms);
    if (siteAlarms)
        siteAlarms->noteShown(alarms);
    // They are in the journal already; the writer writes them now, the window being up.
    if (Database)
        Database->writeJournal();
    // How many wait may have changed.
    if (health)
        health->refresh();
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
    // While the error box of a failed start is up, there is no history to show.
    if (!formHistorico || startFailed)
        return;
    formHistorico->show();
    formHistorico->raise();
    formHistorico->activateWindow();
}

void Program::quit()
{
    if (quitting)
        return;
    quitting = true;
    const auto end = [this] {
        if (Database)
            Database->LogEvent(QStringLiteral("SISTEMA"), QStringLiteral("Sistema finalizado"));
        tray->hide();
        // Ends every loop of the thread, also the one of an error box shown during a failed
        // start.
        QCoreApplication::exit(0);
    };
    // A comment still being typed is written now, while the operator can still hear of a
    // failure; the program ends either way, once the server has answered.
    if (formHistorico)
        formHistorico->storePendingComment(end);
    else
        end();
}

void Program::failStart(const QString& message, const QString& details)
{
    // As a start that fails: the error box of its own, then the end, without a stop entry. The
    // listener and the alarm window are up by now, so alarms are shown meanwhile.
    startFailed = true;
    ErrorBox::show(message, nullptr, details);
    QCoreApplication::exit(0);
}

int RunVorlen(int& argc, char** argv)
{
    InstallDiagnostics();
    if (argc == 2 &&
        (std::strcmp(argv[1], "--history") == 0 || std::strcmp(argv[1], "--quit") == 0)) {
        // A request to the running copy needs no display.
        QCoreApplication app(argc, argv);
        return SessionBus::ask(std::strcmp(argv[1], "--quit") == 0 ? SessionBus::Request::Quit
                                                                   : SessionBus::Request::History);
    }
    PreferXWayland(argc, argv);
    Application app(argc, argv);
    Program program;
    try {
        program.start(ProgramSettings::fromInstallation(), SiteFeedSettings::fromInstallation());
    } catch (...) {
        ErrorBox::showCurrentException();
        return 0;
    }
    program.show();
    app.exec();
    return 0;
}

} // namespace vorlen
