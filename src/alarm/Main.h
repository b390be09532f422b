#pragma once

#include "alarm/AlarmDatagram.h"
#include "alarm/AlarmSound.h"

#include <QWidget>
#include <memory>

class QTimer;

namespace Ui {
class TMainForm;
}

namespace vorlen {

// The alarm window, which is also the program's main window: it shows, lists, sounds and
// flashes each alarm until the operator puts it away. It refuses every close request. What
// else happens to an alarm (the event log, the notification-area icon) it leaves to whoever
// listens to its signals.
class TMainForm : public QWidget
{
    Q_OBJECT

public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    void ShowAlarm(const Alarm& alarm);

    QTimer* timerCor() const { return timerCor_; }
    AlarmSound* player() const { return player_; }
    Ui::TMainForm* form() const { return ui.get(); }
    QColor color() const;
    // Whether the first paint, which hides the window again, has happened.
    bool isPastFirstPaint() const noexcept { return !firstPaint; }

    void timerCorTimer();
    void btSilenciarClick();
    void btFecharClick();

signals:
    // An alarm is to be appended to the event log, with its texts as they came.
    void eventToLog(const QString& local, const QString& mensagem);
    // The window came up on top with an alarm: the notification-area icon goes.
    void alarmRaised();
    // "Fechar" put the window away: the icon comes back.
    void alarmsPutAway();
    // The first paint is over and the window hidden again: alarms may be shown from now on.
    void firstPaintDone();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setColor(const QColor& color);
    void FormPaint();
    void FormCloseQuery(bool& CanClose);

    std::unique_ptr<Ui::TMainForm> ui;
    QTimer* timerCor_ = nullptr;
    AlarmSound* player_ = nullptr;
    bool firstPaint = true;
};

} // namespace vorlen
