#pragma once

#include "intake/AlarmDatagram.h"

#include <QObject>
#include <vector>

namespace vorlen {

class AlarmSound;
class TMainForm;

// Brings every alarm to the operator: the desk's own, as the receiver hands them over, and the
// other desks' of a site. It shows them in the alarm window, sounds them until the operator
// silences, and keeps what comes before the window's first paint (which hides the window once)
// until after it, so that nothing that came during start-up is hidden by it.
class AlarmPresenter : public QObject
{
    Q_OBJECT

public:
    // Owns the alarm sound; the window shows what the sound's state is.
    explicit AlarmPresenter(TMainForm& window, QObject* parent = nullptr);

    // Shows and sounds a batch of alarms, oldest first, now or right after the first paint.
    void present(const std::vector<ReceivedAlarm>& alarms);
    // Stops the sound without the operator (the site's other desks attended every alarm).
    void stopSound();

    AlarmSound& sound() const noexcept { return *sound_; }

signals:
    // The first paint is over: alarms are shown from now on.
    void ready();
    // A batch of alarms is up in the window.
    void shown(const std::vector<vorlen::ReceivedAlarm>& alarms);
    // The operator silenced the alarms up.
    void silenced();

private:
    void show(const std::vector<ReceivedAlarm>& alarms);
    void showSoundState();

    TMainForm& window_;
    AlarmSound* sound_;
    bool ready_ = false;
    // What came before the first paint.
    std::vector<ReceivedAlarm> early_;
};

} // namespace vorlen
