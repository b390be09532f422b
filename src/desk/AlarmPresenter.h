#pragma once

#include "intake/AlarmDatagram.h"

#include <QObject>
#include <vector>

namespace vorlen {

class AlarmSound;
class TMainForm;

// Brings every alarm to the operator: the desk's own, as the receiver hands them over, and the
// other desks' of a site. It shows them in the alarm window and sounds them until the operator
// silences. What comes before the window's first paint (which hides the window once) is only
// listed, and the window comes up with it right after, so that nothing that came during start-up
// is hidden by it.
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
    // A batch of alarms is in the window's list: up, or coming up with the first paint.
    void shown(const std::vector<vorlen::ReceivedAlarm>& alarms);
    // The operator silenced the alarms up.
    void silenced();

private:
    void comeUp();
    void showSoundState();

    TMainForm& window_;
    AlarmSound* sound_;
    bool ready_ = false;
    // Alarms were listed before the first paint.
    bool listedEarly_ = false;
};

} // namespace vorlen
