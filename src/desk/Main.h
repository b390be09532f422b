#pragma once

#include "intake/AlarmDatagram.h"

#include <QWidget>
#include <memory>
#include <vector>

class QTimer;
class QTreeWidgetItem;

namespace Ui {
class TMainForm;
}

namespace vorlen {

// The alarm window, which is also the program's main window: it shows, lists and flashes each
// alarm until the operator puts it away. It refuses every close request. What else happens to an
// alarm (the sound, the event log, the notification-area icon) is not its business: the alarm
// presenter brings alarms here and sounds them.
class TMainForm : public QWidget
{
    Q_OBJECT

public:
    // The list keeps the newest alarms and says in its first row how many more there were ("e
    // mais 1.234 alarmes"): a flood into a window that nobody puts away must not grow the program
    // until the system ends it. Every alarm still brings the window up and is logged.
    static constexpr int maxListedAlarms = 1000;
    // A text is shown up to this many characters, more than the labels or a row show in any of
    // their fonts; a datagram may carry 8 KiB of it.
    static constexpr qsizetype maxShownCharacters = 256;

    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Shows one alarm received now.
    void ShowAlarm(const Alarm& alarm);
    // Shows every alarm of a batch, oldest first, as that many ShowAlarm calls would leave the
    // window: the labels show the newest, each alarm has its own row with its own time; the
    // window comes to the front and flashes once for the whole batch.
    void ShowAlarms(const std::vector<ReceivedAlarm>& alarms);
    // What ShowAlarms does to the labels and the list, leaving the window where it is.
    void ListAlarms(const std::vector<ReceivedAlarm>& alarms);
    // What ShowAlarms does to the window: to the front, the focus in the list, flashing.
    void bringUp();
    // "e mais 1.234 alarmes": the list's first row once it no longer holds every alarm.
    static QString EarlierAlarmsText(qint64 count);
    // The location as the window shows an alarm: with the receiving desk named when another
    // desk of the site received it ("Sala 12 — recebido por RECEPCAO").
    static QString LocationOf(const ReceivedAlarm& alarm);
    // Says in the list who attended the alarm that the journal `journal` keeps under `sequence`
    // ("atendido por SEGURANCA 07:15:32"), in a column of its own that the first such word adds.
    void ShowAttendance(quint64 journal, quint64 sequence, const QString& text);

    QTimer* timerCor() const { return timerCor_; }
    Ui::TMainForm* form() const { return ui.get(); }
    QColor color() const;
    // Whether the first paint, which hides the window again, has happened.
    bool isPastFirstPaint() const noexcept { return !firstPaint; }

    // Says on the window why the alarm may not be heard (no sound, a muted output); nothing when
    // the text is empty.
    void showSoundFault(const QString& fault);
    // Says at the window's foot which buttons are not heard ("Botão sem sinal: ..."), below the
    // alarm and never in its place; nothing when the text is empty.
    void showButtonTrouble(const QString& trouble);

    void timerCorTimer();
    void btSilenciarClick();
    void btFecharClick();

signals:
    // The window came up on top with an alarm: the notification-area icon goes.
    void alarmRaised();
    // "Fechar" put the window away: the icon comes back.
    void alarmsPutAway();
    // The first paint is over and the window hidden again: alarms may be shown from now on.
    void firstPaintDone();
    // The operator silenced the alarms up ("Silenciar", or "Fechar", which silences too).
    void silenced();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setColor(const QColor& color);
    void showLocation(const ReceivedAlarm& alarm);
    QTreeWidgetItem* rowOf(const ReceivedAlarm& alarm) const;
    // Leaves the newest maxListedAlarms rows, and says how many alarms the list no longer holds.
    void dropOldestRows();
    void FormPaint();
    void FormCloseQuery(bool& CanClose);

    std::unique_ptr<Ui::TMainForm> ui;
    QTimer* timerCor_ = nullptr;
    bool firstPaint = true;
    // The location label's font as designed.
    QFont designFont_;
    // Alarms shown that the list no longer holds, and the row that says so.
    qint64 earlier_ = 0;
    QTreeWidgetItem* earlierRow_ = nullptr;
};

} // namespace vorlen
