#include "ReceiverHealth.h"

#include "common/Clock.h"
#include "common/Diagnostics.h"

namespace vorlen {

ReceiverHealth::ReceiverHealth(WaitingEntries waitingEntries, QObject* parent)
    : QObject(parent), waitingEntries_(std::move(waitingEntries)), shownToolTip_(toolTip())
{}

void ReceiverHealth::setEventLogState(bool writable, const QString& cause)
{
    if (writable == eventLogWritable_)
        return;
    eventLogWritable_ = writable;
    eventLogFailingSince_ = writable ? QDateTime() : Clock::now();
    if (writable) {
        qCInfo(lcEventLog) << "written again";
        emit faultEnded(QStringLiteral("Registro de eventos disponível novamente"));
    } else {
        qCWarning(lcEventLog).noquote() << "cannot be written:" << cause;
        emit faultBegan(faults().constFirst());
    }
    emitIfChanged();
}

void ReceiverHealth::setSoundState(bool playable, const QString& cause)
{
    if (playable == soundPlayable_)
        return;
    soundPlayable_ = playable;
    if (playable) {
        qCInfo(lcSound) << "plays again";
        emit faultEnded(QStringLiteral("Som disponível novamente"));
    } else {
        qCWarning(lcSound).noquote() << "cannot play:" << cause;
        emit faultBegan(QStringLiteral("Som indisponível"));
    }
    emitIfChanged();
}

void ReceiverHealth::setSoundOutputLevel(const SoundOutputLevel& level)
{
    if (level == soundOutput_)
        return;
    const bool wasAudible = soundOutput_.isAudible();
    soundOutput_ = level;
    // Turned from one inaudible setting to another (unmuted at 0 %), it is the same fault:
    // only the tooltip changes.
    if (level.isAudible() && !wasAudible) {
        qCInfo(lcSound) << "the output can be heard again";
        emit faultEnded(QStringLiteral("Som do computador audível novamente"));
    } else if (!level.isAudible() && wasAudible) {
        qCWarning(lcSound).noquote() << "cannot be heard:" << level.cause();
        emit faultBegan(level.fault());
    }
    emitIfChanged();
}

void ReceiverHealth::setStorageState(bool storing, const QString& cause)
{
    const QString failure = storing ? QString() : (cause.isEmpty() ? QStringLiteral("?") : cause);
    if (failure == storageFailure_)
        return;
    const bool wasStoring = storageFailure_.isEmpty();
    storageFailure_ = failure;
    if (storing) {
        qCInfo(lcJournal) << "alarms are kept again";
        emit faultEnded(QStringLiteral("Alarmes guardados novamente"));
    } else {
        qCWarning(lcJournal).noquote()
            << QStringLiteral("alarms cannot be kept (%1): they are shown and logged, but their "
                              "senders get no ACK")
                   .arg(failure);
        if (wasStoring)
            emit faultBegan(faults().constFirst());
    }
    emitIfChanged();
}

void ReceiverHealth::setSiteState(bool hearing, const QString& cause)
{
    if (hearing == siteDeafSince_.isNull())
        return;
    siteDeafSince_ = hearing ? QDateTime() : Clock::now();
    if (hearing) {
        qCInfo(lcSite) << "the other desks' alarms are heard again";
        emit faultEnded(QStringLiteral("Alarmes de outras mesas disponíveis novamente"));
    } else {
        qCWarning(lcSite).noquote() << "the other desks' alarms cannot be heard:" << cause;
        emit faultBegan(siteFault());
    }
    emitIfChanged();
}

void ReceiverHealth::setLostButtons(qsizetype count, const QString& first, const QDateTime& since)
{
    const qsizetype before = lostButtons_;
    lostButtons_ = count;
    firstLostButton_ = count > 0 ? first : QString();
    firstLostSince_ = count > 0 ? since : QDateTime();
    // One more lost is told again, with the whole count; one back of several is for the tooltip.
    if (count > before)
        emit faultBegan(lostButtonsFault());
    else if (count == 0 && before > 0)
        emit faultEnded(QStringLiteral("Botões com sinal novamente"));
    emitIfChanged();
}

QString ReceiverHealth::lostButtonsFault() const
{
    if (lostButtons_ == 0)
        return {};
    const QString first =
        QStringLiteral("%1 (desde %2)").arg(firstLostButton_, sinceText(firstLostSince_));
    if (lostButtons_ == 1)
        return QStringLiteral("Botão sem sinal: %1").arg(first);
    return QStringLiteral("%1 botões sem sinal, o primeiro: %2").arg(lostButtons_).arg(first);
}

void ReceiverHealth::refresh()
{
    emitIfChanged();
}

void ReceiverHealth::emitIfChanged()
{
    const QString now = toolTip();
    if (now == shownToolTip_)
        return;
    shownToolTip_ = now;
    emit changed();
}

QString ReceiverHealth::sinceText(const QDateTime& since)
{
    // A fault older than today says its day too: "desde 07:15" alone would read as today's.
    const bool today = since.date() == Clock::now().date();
    return since.toString(today ? QStringLiteral("HH:mm") : QStringLiteral("dd/MM HH:mm"));
}

QString ReceiverHealth::siteFault() const
{
    return QStringLiteral("Alarmes de outras mesas indisponíveis desde %1")
        .arg(sinceText(siteDeafSince_));
}

QStringList ReceiverHealth::faults() const
{
    QStringList lines;
    // First: an alarm that is not kept is one whose sender heard nothing back.
    if (!storageFailure_.isEmpty())
        lines << QStringLiteral("Alarmes não podem ser guardados: %1").arg(storageFailure_);
    if (!eventLogWritable_) {
        QString line = QStringLiteral("Registro de eventos indisponível desde %1")
                           .arg(sinceText(eventLogFailingSince_));
        const qsizetype waiting = waitingEntries_ ? waitingEntries_() : 0;
        if (waiting == 1)
            line += QStringLiteral(", 1 evento aguardando");
        else if (waiting > 1)
            line += QStringLiteral(", %1 eventos aguardando").arg(waiting);
        lines << line;
    }
    if (!siteDeafSince_.isNull())
        lines << siteFault();
    if (lostButtons_ > 0)
        lines << lostButtonsFault();
    if (!soundPlayable_)
        lines << QStringLiteral("Som indisponível");
    else if (!soundOutput_.isAudible())
        lines << soundOutput_.fault();
    return lines;
}

QString ReceiverHealth::toolTip() const
{
    return (QStringList{QStringLiteral("Vorlen")} + faults()).join(QLatin1Char('\n'));
}

} // namespace vorlen
