// The promise of an ACK, from outside: an alarm that cannot be stored is still shown and sounded
// (its sender gets no ACK and tries again), and the end of the program frees the port and the
// journal before it waits for a server.
#include "Operator.h"
#include "support/EventLog.h"
#include "support/PanicButtonHost.h"
#include "support/Wait.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vorlen;
using namespace vorlen::test;
using namespace std::chrono_literals;

namespace {

int run(const QString& program, const QStringList& arguments)
{
    return QProcess::execute(program, arguments);
}

// A small file system of the test's own for the program's journal, unmounted at the end.
class SmallDisk
{
public:
    SmallDisk()
    {
        ok_ = dir_.isValid() && run(QStringLiteral("mount"),
                                    {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                     QStringLiteral("-o"), QStringLiteral("size=256k,mode=0700"),
                                     QStringLiteral("vorlen-test-disk"), dir_.path()}) == 0;
    }
    ~SmallDisk()
    {
        if (ok_)
            run(QStringLiteral("umount"), {QStringLiteral("-l"), dir_.path()});
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ok() const { return ok_; }
    QString path() const { return dir_.path(); }

    // Fills what is left of it with a file of its own.
    void fill()
    {
        QFile filler(dir_.filePath(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        // What the last block left is taken in smaller pieces, so that not a byte is left.
        while (filler.write("x", 1) == 1 && filler.flush()) {
        }
    }
    void free() { QFile::remove(dir_.filePath(QStringLiteral("filler"))); }

private:
    QTemporaryDir dir_;
    bool ok_ = false;
};

QProcessEnvironment journalIn(const QString& stateHome)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_STATE_HOME"), stateHome);
    return environment;
}

// A full disk under the journal: the alarm gets no ACK (its sender tries again), and comes up all
// the same, and the administrator reads why; once there is room again, alarms are acknowledged
// again, and both reach the event log.
TEST(FullDisk, AnAlarmThatCannotBeStoredIsShownWithoutAnAckAndLoggedLater)
{
    SmallDisk disk;
    ASSERT_TRUE(disk.ok()) << "cannot mount a tmpfs (needs root)";
    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
    VorlenProcess vorlen(VorlenProcess::Copy::Only, journalIn(disk.path()));
    ASSERT_TRUE(vorlen.waitForTrayIcon()) << vorlen.errorOutput().toStdString();
    ASSERT_TRUE(
        waitUntil([&] { return desktop::visibleWindowsOf(vorlen.pid(), alarmTitle).isEmpty(); }));
    PanicButtonHost host;
    const int button = host.bind(4000);
    const auto send = [&](const QString& message) {
        host.send(button,
                  "PANIC" + QByteArray("Portaria").leftJustified(32, ' ') + message.toLatin1());
    };

    disk.fill();
    const QString full = uniqueMessage("disco cheio");
    send(full);
    EXPECT_FALSE(host.receive(button, 3s).has_value()) << "no ACK for what was not stored";
    const QString window = visibleWindow(vorlen, alarmTitle);
    ASSERT_FALSE(window.isEmpty()) << "shown all the same";
    EXPECT_TRUE(waitUntil([&] {
        return vorlen.errorOutput().contains(
            QStringLiteral("vorlen: journal: alarms cannot be kept ("));
    })) << vorlen.errorOutput().toStdString();
    desktop::clickAt(window, fechar);

    disk.free();
    const QString room = uniqueMessage("espaco de novo");
    send(room);
    EXPECT_EQ(host.receive(button, 5s), ack);
    EXPECT_TRUE(waitUntil([&] {
        return vorlen.errorOutput().contains(
            QStringLiteral("vorlen: journal: alarms are kept again"));
    })) << vorlen.errorOutput().toStdString();

    EventLog log;
    EXPECT_TRUE(waitUntil([&] { return log.rows("Portaria", full, started) == 1; }, 20s))
        << "the alarm kept in memory is logged";
    EXPECT_TRUE(waitUntil([&] { return log.rows("Portaria", room, started) == 1; }, 20s));
    vorlen.terminate();
    vorlen.waitForExit();
}

// Firebird's server process, stopped and let go on again: a server that accepts connections and
// never answers, as one hung in a long sweep does.
class HungServer
{
public:
    HungServer() { signal(QStringLiteral("STOP")); }
    ~HungServer() { signal(QStringLiteral("CONT")); }
    HungServer(const HungServer&) = delete;
    HungServer& operator=(const HungServer&) = delete;

private:
    static void signal(const QString& name)
    {
        run(QStringLiteral("pkill"),
            {QStringLiteral("-%1").arg(name), QStringLiteral("-x"), QStringLiteral("firebird")});
    }
};

bool portHeld()
{
    return !desktop::output(QStringLiteral("ss -Hlun 'sport = :4000'")).trimmed().isEmpty();
}

// At the end the door closes first: with the server hung, the ending copy lets go of the port and
// the journal at once, while it still waits for the server; a new copy starts meanwhile and
// takes alarms.
TEST(Ending, WithTheServerHungTheNextCopyStartsWhileThisOneStillWaits)
{
    QTemporaryDir state;
    const QProcessEnvironment environment = journalIn(state.path());
    auto first = std::make_unique<VorlenProcess>(VorlenProcess::Copy::Only, environment);
    ASSERT_TRUE(first->waitForTrayIcon()) << first->errorOutput().toStdString();
    PanicButtonHost host;
    const int button = host.bind(4000);
    {
        HungServer hung;
        // The log's writer is now waiting on the server.
        host.send(button, "PANIC" + QByteArray("Portaria").leftJustified(32, ' ') +
                              uniqueMessage("servidor parado").toLatin1());
        ASSERT_EQ(host.receive(button, 5s), ack);
        first->terminate();
        EXPECT_TRUE(waitUntil([] { return !portHeld(); }, 5s)) << "the port is let go first";
        EXPECT_TRUE(first->running()) << "while the ending copy still waits for the server";

        VorlenProcess second(VorlenProcess::Copy::Second, environment);
        EXPECT_TRUE(waitUntil([] { return portHeld(); }, 15s))
            << second.errorOutput().toStdString();
        host.send(button, "PANIC" + QByteArray("Portaria").leftJustified(32, ' ') + "de novo");
        EXPECT_EQ(host.receive(button, 5s), ack) << "the new copy takes alarms";
        EXPECT_FALSE(second.errorOutput().contains(QStringLiteral("Could not bind socket")))
            << second.errorOutput().toStdString();
        second.terminate();
    }
    EXPECT_TRUE(first->waitForExit(30s).has_value());
}

} // namespace
