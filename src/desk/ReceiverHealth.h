#pragma once

#include "sound/SoundOutputLevel.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace vorlen {

// Whether the receiver can do its whole job, as the operator learns it from the
// notification-area icon: the event log can be written (or, since when not, with how many
// received alarms still waiting to be written), the alarm sound can play, and the output it plays
// through is neither muted nor turned down. Each part is either well or failing; a part that
// starts failing or gets well again is told once, never while it stays as it is.
class ReceiverHealth : public QObject
{
    Q_OBJECT

public:
    // How many received alarms still wait to be written to the event log; none when empty.
    using WaitingEntries = std::function<qsizetype()>;

    explicit ReceiverHealth(WaitingEntries waitingEntries = {}, QObject* parent = nullptr);

    // The event log's state after its latest attempt to write; the cause goes to the
    // administrator's diagnostics only, as the server words it. Each change of a part's state is
    // one line there.
    void setEventLogState(bool writable, const QString& cause);
    // The sound's state: whether it can play on an output.
    void setSoundState(bool playable, const QString& cause);
    // How the output that the sound plays through is set on the desktop.
    void setSoundOutputLevel(const SoundOutputLevel& level);
    // Whether received alarms can be kept on disk (the journal); when not, they are shown and
    // logged from memory, but get no ACK.
    void setStorageState(bool storing, const QString& cause);
    // Whether the desk hears the alarms of the site's other desks (a desk of a central log).
    void setSiteState(bool hearing, const QString& cause);
    // The supervised buttons not heard for too long: how many, and the longest lost (its location
    // and since when). A loss is a trouble of the receiver, never an alarm: a new one is told
    // once, as a fault that begins.
    void setLostButtons(qsizetype count, const QString& first, const QDateTime& since);
    // What the alarm window and the icon say of the lost buttons; empty when none is.
    QString lostButtonsFault() const;
    // The waiting entries may have changed: the tooltip is worked out again.
    void refresh();

    bool isWell() const noexcept
    {
        return eventLogWritable_ && soundPlayable_ && soundOutput_.isAudible() &&
               storageFailure_.isEmpty() && siteDeafSince_.isNull() && lostButtons_ == 0;
    }
    bool isSoundPlayable() const noexcept { return soundPlayable_; }
    bool isSoundOutputAudible() const noexcept { return soundOutput_.isAudible(); }
    bool isStoring() const noexcept { return storageFailure_.isEmpty(); }
    // When the event log started failing; null while it is writable.
    QDateTime eventLogFailingSince() const { return eventLogFailingSince_; }

    // What is wrong, a line per failing part in the program's language ("Alarmes não podem ser
    // guardados: ...", "Registro de eventos indisponível desde 07:15, 3 eventos aguardando",
    // "Som indisponível", "Som do computador mudo"); empty when well.
    QStringList faults() const;
    // The icon's tooltip: the program's name, then the faults.
    QString toolTip() const;

signals:
    // The tooltip or the icon to show changed.
    void changed();
    // A part started failing or got well again: one sentence for the operator's eyes.
    void faultBegan(const QString& message);
    void faultEnded(const QString& message);

private:
    void emitIfChanged();
    static QString sinceText(const QDateTime& since);
    QString siteFault() const;

    WaitingEntries waitingEntries_;
    bool eventLogWritable_ = true;
    QDateTime eventLogFailingSince_;
    bool soundPlayable_ = true;
    SoundOutputLevel soundOutput_;
    QString storageFailure_;
    // Since when the other desks' alarms cannot be heard; null while they can.
    QDateTime siteDeafSince_;
    qsizetype lostButtons_ = 0;
    QString firstLostButton_;
    QDateTime firstLostSince_;
    // The tooltip as `changed` last announced it.
    QString shownToolTip_;
};

} // namespace vorlen
