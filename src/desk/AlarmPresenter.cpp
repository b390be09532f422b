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
        std::vector<ReceivedAlarm> waiting;
        waiting.swap(early_);
        show(waiting);
        emit ready();
    });
}

void AlarmPresenter::present(const std::vector<ReceivedAlarm>& alarms)
{
    if (!ready_) {
        early_.insert(early_.end(), alarms.begin(), alarms.end());
        return;
    }
    show(alarms);
}

void AlarmPresenter::show(const std::vector<ReceivedAlarm>& alarms)
{
    if (alarms.empty())
        return;
    window_.ShowAlarms(alarms);
    // Starting again from the beginning, also when it is already sounding.
    sound_->play();
    emit shown(alarms);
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
