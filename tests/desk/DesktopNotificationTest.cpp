// The desktop's notifications as a notification server on a session bus of the test's own gets
// them: a body from outside is shown as written, whether the server reads markup in bodies or
// not.
#include "desk/DesktopNotification.h"

#include "support/PrivateSession.h"
#include "support/Wait.h"

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

namespace vorlen {
namespace {

using namespace std::chrono_literals;

// A bus daemon of the test's own, which this process takes for its session bus. It starts no
// service of the machine's (a notification server that this machine has would come up on it).
class PrivateBus
{
public:
    PrivateBus()
    {
        const QString config = folder_.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        // The session bus's own policy: anyone may send to anyone and own any name.
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                   "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/"
                   "busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                   "<auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
        if (daemon_.waitForStarted(5000) && daemon_.waitForReadyRead(5000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const QString& address() const { return address_; }

private:
    QTemporaryDir folder_;
    QProcess daemon_;
    QString address_;
};

// The notification server, on a connection and a thread of its own: the program asks it on the
// window's thread and waits for the answer there.
class ServerThread : public QThread
{
public:
    ServerThread(QString address, QStringList capabilities)
        : address_(std::move(address)), capabilities_(std::move(capabilities))
    {}
    ~ServerThread() override
    {
        quit();
        wait();
    }
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    bool isRegistered()
    {
        std::lock_guard lock(mutex_);
        return registered_;
    }
    QStringList shown()
    {
        std::lock_guard lock(mutex_);
        return shown_;
    }

protected:
    void run() override
    {
        {
            const QDBusConnection bus =
                QDBusConnection::connectToBus(address_, QStringLiteral("notification-server"));
            test::NotificationServer server(bus);
            server.capabilities = capabilities_;
            {
                std::lock_guard lock(mutex_);
                registered_ = server.isRegistered();
            }
            QTimer copy;
            QObject::connect(&copy, &QTimer::timeout, [&] {
                std::lock_guard lock(mutex_);
                shown_ = server.shown;
            });
            copy.start(10);
            exec();
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
    }

private:
    QString address_;
    QStringList capabilities_;
    std::mutex mutex_;
    bool registered_ = false;
    QStringList shown_;
};

QString rendered(const QString& markup)
{
    QTextDocument document;
    document.setHtml(markup);
    return document.toPlainText();
}

class Notifications : public testing::Test
{
protected:
    // One bus for the whole run: the process keeps the session bus of its first use.
    void SetUp() override
    {
        if (!bus) {
            bus = new PrivateBus;
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address().toUtf8());
        }
        ASSERT_FALSE(bus->address().isEmpty()) << "dbus-daemon did not start";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    }
    static void TearDownTestSuite()
    {
        delete bus;
        bus = nullptr;
    }

    // What the server was asked to show, once it was.
    QString shownBy(const QStringList& capabilities, const QString& body)
    {
        ServerThread server(bus->address(), capabilities);
        server.start();
        EXPECT_TRUE(test::waitUntil([&] { return server.isRegistered(); }, 5s));
        EXPECT_TRUE(DesktopNotification::show(QStringLiteral("Vorlen"), body));
        EXPECT_TRUE(test::waitUntil([&] { return !server.shown().isEmpty(); }, 5s));
        const QStringList shown = server.shown();
        return shown.isEmpty() ? QString() : shown.front();
    }

    static inline PrivateBus* bus = nullptr;
};

const QString outside = QStringLiteral("Botão sem sinal: <b>Sala</b> <img src=\"x.png\"> & <a "
                                       "href=\"http://example.invalid/\">abrir</a>");

TEST_F(Notifications, AServerThatReadsMarkupGetsTheBodyEscaped)
{
    const QString shown = shownBy({QStringLiteral("body"), QStringLiteral("body-markup")}, outside);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Vorlen: "))) << shown.toStdString();
    EXPECT_EQ(rendered(shown.mid(8)), outside) << shown.toStdString();
}

TEST_F(Notifications, AServerWithoutMarkupGetsTheBodyAsItIs)
{
    EXPECT_EQ(shownBy({QStringLiteral("body")}, outside), QStringLiteral("Vorlen: ") + outside);
}

TEST_F(Notifications, WithoutAServerToAskTheTextIsEscaped)
{
    EXPECT_EQ(rendered(DesktopNotification::bodyText(outside)), outside);
}

} // namespace
} // namespace vorlen
