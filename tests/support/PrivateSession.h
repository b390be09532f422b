#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace vorlen::test {

// A desktop session of the test's own beside the rig's, as an operator's login would make it: an
// X display (Xvfb), openbox, a D-Bus session bus, and whichever tray host the test asks for.
// Everything it started ends with it.
class PrivateSession
{
public:
    enum class TrayHost
    {
        None,
        // trayer: an XEmbed notification area.
        XEmbed,
        // The Xfce panel of Debian 12 with its status tray: a StatusNotifierItem host.
        XfcePanel
    };

    explicit PrivateSession(TrayHost host);
    ~PrivateSession();

    PrivateSession(const PrivateSession&) = delete;
    PrivateSession& operator=(const PrivateSession&) = delete;

    // Whether every part came up; the reason when not.
    bool isUp() const { return failure_.isEmpty(); }
    QString failure() const { return failure_; }

    QString display() const { return display_; }
    // The rig's environment (its sound server) with this session's display and bus.
    QProcessEnvironment environment() const;
    // The test's own connection to the session bus.
    QDBusConnection bus() const;

    // Starts a tray host later, as a panel that comes up after the program.
    bool startTrayHost(TrayHost host);

    // Runs a shell command on this display; returns its standard output.
    QString output(const QString& command) const;
    // Visible top-level windows of a process whose title is exactly `title`.
    QStringList visibleWindowsOf(qint64 pid, const QString& title) const;
    // Saves a screenshot of this display into the test's artefact directory; returns its path.
    QString screenshot(const QString& name) const;

    // The service names of the StatusNotifierItems the panel's watcher knows.
    QStringList statusNotifierItems() const;

private:
    QProcess* start(const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& environment);

    QString failure_;
    QString display_;
    QString busAddress_;
    QString busName_;
    QString home_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

// org.freedesktop.Notifications of a session bus, served by the test: it shows nothing and
// keeps what it was asked to show.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit NotificationServer(QDBusConnection bus);
    ~NotificationServer() override;

    bool isRegistered() const { return registered_; }
    // "summary: body" of each notification, in order.
    QStringList shown;
    // What GetCapabilities answers: plain bodies, like the servers without markup.
    QStringList capabilities{QStringLiteral("body")};

public slots:
    Q_SCRIPTABLE uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                             const QString& summary, const QString& body,
                             const QStringList& actions, const QVariantMap& hints, int timeout);
    Q_SCRIPTABLE QStringList GetCapabilities();
    Q_SCRIPTABLE QString GetServerInformation(QString& vendor, QString& version,
                                              QString& specVersion);
    Q_SCRIPTABLE void CloseNotification(uint id);

private:
    QDBusConnection bus_;
    bool registered_ = false;
    uint lastId_ = 0;
};

} // namespace vorlen::test
