#pragma once

#include <QObject>

namespace vorlen {

// The running copy's well-known name on the user's session bus, through which the menu entry's
// actions (`vorlen --history`, `vorlen --quit`) reach it when there is no notification area to
// click. The name is the program's own; a copy that does not own it answers nothing.
class SessionBus : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.vorlen.Vorlen")

public:
    static const char* const serviceName;
    static const char* const objectPath;

    explicit SessionBus(QObject* parent = nullptr);
    ~SessionBus() override;

    // Takes the name and offers the two requests; false when there is no session bus or another
    // copy owns the name already.
    bool registerCopy();

    enum class Request
    {
        History,
        Quit
    };
    // Asks the copy that owns the name to carry out a request and waits for its answer: the exit
    // code of `vorlen --history` and `vorlen --quit` (0 when it was done, 1 with a line on
    // standard error when no copy runs or none answers). Needs an application object.
    static int ask(Request request);

public slots:
    // Called over the bus. They only pass the request on, so that nothing can throw into the
    // bus's dispatch.
    Q_SCRIPTABLE void ShowHistory();
    Q_SCRIPTABLE void Quit();

signals:
    void historyRequested();
    void quitRequested();

private:
    bool registered_ = false;
};

} // namespace vorlen
