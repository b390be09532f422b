#pragma once

#include <QApplication>

class QSocketNotifier;

namespace vorlen {

// The application object: ends the loop on SIGTERM, SIGHUP and SIGINT, and refuses the end of
// the session. Event handlers show their own errors (ErrorBox::guard): none reaches the loop.
class Application : public QApplication
{
    Q_OBJECT

public:
    Application(int& argc, char** argv);
    ~Application() override;

private:
    void onTerminationSignal();

    QSocketNotifier* signalNotifier_ = nullptr;
};

} // namespace vorlen
