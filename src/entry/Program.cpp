#include "Program.h"

#include "common/Diagnostics.h"
#include "dc09/Dc09Intake.h"
#include "desk/AlarmPresenter.h"
#include "desk/Main.h"
#include "desk/ReceiverHealth.h"
#include "desk/SiteAlarms.h"
#include "desk/TrayIcon.h"
#include "entry/Application.h"
#include "entry/DisplayPlatform.h"
#include "entry/SessionBus.h"
#include "eventlog/DB.h"
#include "gui/ErrorBox.h"
#include "history/EventHistory.h"
#include "historywindow/HistoricoForm.h"
#include "intake/AlarmReceiver.h"
#include "journal/Journal.h"
#include "sound/AlarmSound.h"
#include "supervision/ButtonsWindow.h"
#include "supervision/Supervision.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <chrono>
#include <cstring>
#include <functional>

namespace vorlen {

Program::Program() = default;

Program::~Program()
{
    closeTheDoor();
    // Its listener, which told the supervision and the journal, is closed by now.
    dc09Intake.reset();
    formHistorico.reset();
    formBotoes.reset();
    if (journal)
        journal->setStoringObserver({});
    siteAlarms.reset();
    health.reset();
    // The listener that told it of the buttons is closed by now.
    supervision.reset();
    finishWithinGrace();
    feed.reset();
    history.reset();
    Database.reset();
    receiver.reset();
    tray.reset();
    presenter.reset();
    MainForm.reset();
    journal.reset();
}

void Program::closeTheDoor()
{
    // The door closes first: from now on no alarm is acknowledged that nobody would see before
    // the next start, and a new copy of the program can start at once (the port, the journal and
    // the name on the session bus are free) while this one finishes with the server.
    endHandOvers();
    if (receiver)
        receiver->close();
    if (dc09Intake)
        dc09Intake->close();
    if (journal)
        journal->release();
    sessionBus.reset();
}

namespace {

// A part that works on a thread of its own against a server, and how the program ends it.
struct EndingPart
{
    std::function<void()> requestFinish;
    std::function<bool(std::chrono::milliseconds)> finish;
    // It did not finish in time: it, and whatever its thread still uses, is left to the end of
    // the process.
    std::function<void()> leave;
    const QLoggingCategory& (*category)();
    QString lost;
};

// Every part is asked to end at once, so that they finish side by side, and each is waited for
// within what is left of the same grace.
void FinishWithin(std::chrono::milliseconds grace, const std::vector<EndingPart>& parts)
{
    const QDeadlineTimer deadline(grace);
    for (const EndingPart& part : parts)
        part.requestFinish();
    for (const EndingPart& part : parts) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline.remainingTimeAsDuration());
        if (part.finish(remaining))
            continue;
        qCWarning(part.category).noquote()
            << part.lost.arg(std::chrono::duration_cast<std::chrono::seconds>(grace).count());
        part.leave();
    }
}

} // namespace

void Program::finishWithinGrace()
{
    std::vector<EndingPart> parts;
    // The site's feed records this desk's last attendances.
    if (feed)
        parts.push_back({[this] { feed->requestFinish(); },
                         [this](auto timeout) { return feed->finish(timeout); },
                         [this] {
                             // Its thread reads the journal's identities.
                             [[maybe_unused]] SiteFeed* kept = feed.release();
                             [[maybe_unused]] Journal* alsoKept = journal.release();
                         },
                         lcEventLog,
                         QStringLiteral("the site's feed did not let go of the server within %1 "
                                        "s; the program ends without it")});
    // The writer writes what was asked for until now (the stop entry, when there is one), for as
    // long as a server at hand takes. One out of reach is not waited for: what it did not take
    // stays in the journal for the next start, and the writer's thread, still waiting on the
    // server, keeps the event log and the journal.
    if (Database)
        parts.push_back({[this] { Database->writer().requestFinish(); },
                         [this](auto timeout) { return Database->writer().finish(timeout); },
                         [this] {
                             [[maybe_unused]] TDatabase* kept = Database.release();
                             [[maybe_unused]] Journal* alsoKept = journal.release();
                         },
                         lcEventLog,
                         QStringLiteral("the server did not take what waits within %1 s; it stays "
                                        "in the journal for the next start")});
    // The history posts a comment still pending and commits; one it could not store by then is
    // lost, as with a crash. Its thread may still wait for the writer before its first list.
    if (history)
        parts.push_back({[this] { history->requestFinish(); },
                         [this](auto timeout) { return history->finish(timeout); },
                         [this] {
                             [[maybe_unused]] EventHistory* kept = history.release();
                             [[maybe_unused]] TDatabase* alsoKept = Database.release();
                         },
                         lcHistory,
                         QStringLiteral("the server did not answer the history within %1 s; a "
                                        "comment not stored by then is lost")});
    FinishWithin(writerGrace, parts);
}

ProgramSettings ProgramSettings::fromInstallation()
{
    return {ConnectionSettings::fromInstallation(), Journal::defaultPath(), datagram::port,
            Dc09Settings::fromInstallation()};
}

void Program::start(const ProgramSettings& settings, const SiteFeedSettings& site,
                    const SupervisionSettings& supervisionSettings)
{
    journal = std::make_unique<Journal>(settings.journalPath);
    MainForm = std::make_unique<TMainForm>();
    presenter = std::make_unique<AlarmPresenter>(*MainForm);
    tray = std::make_unique<TrayIcon>();
    QObject::connect(MainForm.get(), &TMainForm::alarmRaised, tray.get(), &TrayIcon::hide);
    QObject::connect(MainForm.get(), &TMainForm::alarmsPutAway, tray.get(), &TrayIcon::show);
    QObject::connect(tray.get(), &TrayIcon::historyRequested, tray.get(),
                     [this] { openHistoryWindow(); });
    QObject::connect(tray.get(), &TrayIcon::buttonsRequested, tray.get(),
                     [this] { openButtonsWindow(); });
    QObject::connect(tray.get(), &TrayIcon::quitRequested, tray.get(), [this] { quit(); });
    // The icon is in the notification area before the listener opens.
    tray->show();
    if (!TrayIcon::isTrayAvailable())
        announceMissingTray();

    receiver = std::make_unique<AlarmReceiver>(
        *journal, MainForm.get(),
        [this](const std::vector<ReceivedAlarm>& alarms) { presentAlarms(alarms); });
    QObject::connect(presenter.get(), &AlarmPresenter::ready, presenter.get(),
                     [receiver = receiver.get()] { receiver->startHandOvers(); });
    superviseButtons(settings, supervisionSettings);
    receiver->open(settings.port);
    listenForDc09(settings.dc09);

    // The writer writes first what an earlier run left in the journal, then the start entry.
    Database = std::make_unique<TDatabase>(settings.eventLog, *journal);
    // The history's first list holds the start entry of this run: the history's thread waits
    // for the writer, the window's thread does not. A server that does not answer is given the
    // time of one attempt to connect; the history then finds it out for itself.
    history = std::make_unique<EventHistory>(settings.eventLog, [writer = &Database->writer()] {
        writer->waitUntilWritten(
            std::chrono::seconds(ConnectionSettings::connectTimeoutSeconds + 2));
    });

    watchHealth();
    joinSite(settings.eventLog, site);

    // Asks for its first list and comes up at once; a first list that fails ends the program.
    formHistorico = std::make_unique<TformHistorico>(*history);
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

void Program::superviseButtons(const ProgramSettings& settings,
                               const SupervisionSettings& supervisionSettings)
{
    // The losses and returns are entries of the program's own, through the journal; the
    // supervision tells them on the window's thread, once the loop runs and the writer exists.
    supervision = std::make_unique<Supervision>(
        supervisionSettings, ButtonStore(ButtonStore::besideJournal(settings.journalPath)),
        [this](const QString& local, const QString& mensagem) {
            if (Database)
                Database->LogEvent(local, mensagem);
        });
    receiver->setHearing(
        [watching = supervision.get()](const ButtonHeard& heard) { watching->heard(heard); });
}

void Program::listenForDc09(const Dc09Settings& settings)
{
    if (!settings.isOn())
        return;
    QStringList keyProblems;
    QStringList nameProblems;
    dc09::AccountKeys keys = dc09::AccountKeys::read(settings.keysPath, keyProblems);
    dc09::AccountNames names = dc09::AccountNames::read(settings.namesPath, nameProblems);
    for (const QString& problem : keyProblems)
        qCWarning(lcDc09).noquote() << QStringLiteral("keys: ") + problem;
    for (const QString& problem : nameProblems)
        qCWarning(lcDc09).noquote()
            << QStringLiteral("names: %1: %2").arg(settings.namesPath, problem);
    // Accounts refused for their keys would otherwise be heard of only at their panels.
    if (!keyProblems.isEmpty())
        tray->tell(QStringLiteral("O arquivo de chaves DC-09 %1 tem problemas: as contas afetadas "
                                  "são recusadas até que ele seja corrigido.")
                       .arg(settings.keysPath),
                   true);
    const qsizetype keyCount = keys.size();
    dc09Intake =
        std::make_unique<Dc09Intake>(*journal, dc09::Receiver(std::move(keys), std::move(names)));
    // DC-09 alarms are shown as the buttons' are; its other events only wait for the writer.
    QObject::connect(dc09Intake.get(), &Dc09Intake::alarmsStored, dc09Intake.get(),
                     [receiver = receiver.get()] { receiver->presentStored(); });
    QObject::connect(dc09Intake.get(), &Dc09Intake::entriesStored, dc09Intake.get(), [this] {
        if (Database)
            Database->writeJournal();
        if (health)
            health->refresh();
    });
    QObject::connect(dc09Intake.get(), &Dc09Intake::unknownHeard, tray.get(),
                     [this](const QString& message) { tray->tell(message, true); });
    dc09Intake->setHearing(
        [watching = supervision.get()](const ButtonHeard& heard) { watching->heard(heard); });
    dc09Intake->open(UdpServer::resolveLocalAddress(), settings.port);
    qCInfo(lcDc09).noquote() << QStringLiteral("listening on UDP and TCP port %1, %2 accounts with "
                                               "keys")
                                    .arg(dc09Intake->localPort())
                                    .arg(keyCount);
}

void Program::tellLostButtons()
{
    const std::vector<KnownButton> lost = supervision->lostButtons();
    if (lost.empty())
        health->setLostButtons(0, {}, {});
    else
        health->setLostButtons(static_cast<qsizetype>(lost.size()), lost.front().location,
                               lost.front().lostSince);
    // Beside whatever alarm is up, never instead of it.
    MainForm->showButtonTrouble(health->lostButtonsFault());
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
    AlarmSound* sound = &presenter->sound();
    QObject::connect(sound, &AlarmSound::availabilityChanged, watched,
                     &ReceiverHealth::setSoundState);
    QObject::connect(sound, &AlarmSound::outputLevelChanged, watched,
                     &ReceiverHealth::setSoundOutputLevel);
    // What went wrong before anybody listened.
    watched->setSoundState(sound->isAvailable(), sound->unavailableCause());
    watched->setSoundOutputLevel(sound->outputLevel());
    QObject::connect(supervision.get(), &Supervision::changed, watched,
                     [this] { tellLostButtons(); });
    // Buttons that an earlier run lost and that are still unheard.
    tellLostButtons();
}

void Program::joinSite(const ConnectionSettings& eventLog, const SiteFeedSettings& site)
{
    // On a log without the site's feed (a desk on its own) the feed finds that out once and
    // stays quiet.
    feed = std::make_unique<SiteFeed>(eventLog, *journal, site.missedWindow);
    siteAlarms =
        std::make_unique<SiteAlarms>(*presenter, *MainForm, *feed, site.stopSoundWhenAttended);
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
    presenter->present(alarms);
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

void Program::openButtonsWindow()
{
    if (!supervision || startFailed)
        return;
    if (!formBotoes)
        formBotoes = std::make_unique<ButtonsWindow>(*supervision);
    formBotoes->show();
    formBotoes->raise();
    formBotoes->activateWindow();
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
        program.start(ProgramSettings::fromInstallation(), SiteFeedSettings::fromInstallation(),
                      SupervisionSettings::fromInstallation());
    } catch (...) {
        ErrorBox::showCurrentException();
        return 0;
    }
    program.show();
    app.exec();
    return 0;
}

} // namespace vorlen
