#pragma once

#include <QApplication>

class QSocketNotifier;

namespace vorlen {

// The application object: shows every error that leaves an event handler in the error box and
// goes on, ends the loop on SIGTERM, SIGHUP and SIGINT, and refuses the end of the session.
class Application : public QApplication
{
    Q_OBJECT

public:
    Application(int& argc, char** argv);
    ~Application() override;

    bool notify(QObject* receiver, QEvent* event) override;

private:
    void onTerminationSignal();

    QSocketNotifier* signalNotifier_ = nullptr;
};

} // namespace vorlen
