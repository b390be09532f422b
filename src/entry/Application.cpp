#include "Application.h"

#include "gui/ApplicationIcon.h"

#include <QIcon>
#include <QSessionManager>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlen {

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] auto ignored = ::write(signalPipe[1], &byte, 1);
}

} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    setWindowIcon(ApplicationIcon());
    // The program lives in the notification area: closing the history window must not end it.
    setQuitOnLastWindowClosed(false);

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        signalNotifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(signalNotifier_, &QSocketNotifier::activated, this,
                &Application::onTerminationSignal);
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signal : {SIGTERM, SIGHUP, SIGINT})
            sigaction(signal, &action, nullptr);
    }

    // Logging off is refused while the program runs; where the session manager ends the session
    // anyway, the loop ends like on SIGTERM, without a stop entry.
    connect(this, &QGuiApplication::commitDataRequest, this, [](QSessionManager& manager) {
        if (manager.allowsInteraction())
            manager.cancel();
    });
}

Application::~Application()
{
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        std::signal(signal, SIG_DFL);
}

void Application::onTerminationSignal()
{
    char byte;
    [[maybe_unused]] auto ignored = ::read(signalPipe[0], &byte, 1);
    exit(0);
}

} // namespace vorlen
