#include "AlarmPresenter.h"

#include "ResourcePaths.h"
#include "desk/Main.h"
#include "sound/AlarmSound.h"

namespace vorlen {

AlarmPresenter::AlarmPresenter(TMainForm& window, QObject* parent)
    : QObject(parent), window_(window),
      sound_(new AlarmSound(QString::fromLatin1(resource::alarmSound), this))
{
    connect(sound_, &AlarmSound::availabilityChanged, this, &AlarmPresenter::showSoundState);
    connect(sound_, &AlarmSound::outputLevelChanged, this, &AlarmPresenter::showSoundState);
    showSoundState();
    connect(&window_, &TMainForm::silenced, this, [this] {
        sound_->stop();
        emit silenced();
    });
    connect(&window_, &TMainForm::firstPaintDone, this, [this] {
        ready_ = true;
        if (listedEarly_)
            comeUp();
        emit ready();
    });
}

void AlarmPresenter::present(const std::vector<ReceivedAlarm>& alarms)
{
    if (alarms.empty())
        return;
    // The list holds them at once, whatever their number; the window waits for its first paint.
    window_.ListAlarms(alarms);
    if (ready_)
        comeUp();
    else
        listedEarly_ = true;
    emit shown(alarms);
}

void AlarmPresenter::comeUp()
{
    window_.bringUp();
    // Starting again from the beginning, also when it is already sounding.
    sound_->play();
}

void AlarmPresenter::stopSound()
{
    sound_->stop();
}

void AlarmPresenter::showSoundState()
{
    window_.showSoundFault(sound_->isAvailable() ? sound_->outputLevel().fault()
                                                 : QStringLiteral("Som indisponível"));
}

} // namespace vorlen
