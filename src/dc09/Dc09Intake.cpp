#include "Dc09Intake.h"

#include "common/Clock.h"
#include "common/Diagnostics.h"
#include "intake/AlarmReception.h"
#include "journal/Journal.h"

namespace vorlen {

using dc09::Reading;

Dc09Intake::Dc09Intake(Journal& journal, dc09::Receiver receiver, QObject* parent)
    : QObject(parent), journal_(journal), receiver_(std::move(receiver)),
      listener_([this](std::span<const Dc09Listener::Received> frames) { receive(frames); })
{}

Dc09Intake::~Dc09Intake()
{
    close();
}

void Dc09Intake::open(const QString& address, quint16 port)
{
    journal_.open();
    listener_.open(address, port);
}

void Dc09Intake::close() noexcept
{
    listener_.close();
}

void Dc09Intake::receive(std::span<const Dc09Listener::Received> frames)
{
    const QDateTime now = Clock::now();
    // The frames' times are UTC; held against a local time, every comparison would look the
    // time zone up again.
    const QDateTime utc = now.toUTC();
    const auto moment = dc09::Retransmissions::Clock::now();
    std::vector<Reading> readings;
    readings.reserve(frames.size());
    for (const Dc09Listener::Received& frame : frames)
        readings.push_back(receiver_.read(frame.frame, utc));
    const auto readingOf = [&](const Dc09Listener::Received& frame) -> const Reading& {
        return readings[static_cast<std::size_t>(&frame - frames.data())];
    };
    alarmsThisTurn_ = false;
    entriesThisTurn_ = false;
    const bool onDisk = TakeIn<Dc09Listener::maxFramesAtOnce>(
        frames,
        [&](const Dc09Listener::Received& frame) {
            return take(frame, readingOf(frame), now, moment);
        },
        [this] { return journal_.sync(); },
        [&](const Dc09Listener::Received& frame) { frame.peer.send(readingOf(frame).answer); },
        [this] { alarms_.request(); });
    retransmissions_.settle(onDisk);
    if (entriesThisTurn_)
        entries_.request();
}

Taking Dc09Intake::take(const Dc09Listener::Received& frame, const Reading& reading,
                        const QDateTime& now, dc09::Retransmissions::Clock::time_point moment)
{
    note(frame, reading);
    Taking taking;
    switch (reading.outcome) {
    case Reading::Outcome::Unanswered:
        return taking;
    case Reading::Outcome::Refused:
        taking.reply = Reply::Now;
        return taking;
    case Reading::Outcome::LinkTest:
    case Reading::Outcome::Events:
        break;
    }
    if (hearing_) {
        // Link tests put an account under supervision once their interval is known; any other
        // message counts as hearing an account already supervised.
        const quint32 interval = reading.outcome == Reading::Outcome::LinkTest
                                     ? linkTests_.heard(reading.title, moment)
                                     : 0;
        hearing_(ButtonHeard{reading.title, frame.peer.address(), interval, interval > 0});
    }
    if (reading.outcome == Reading::Outcome::LinkTest) {
        taking.reply = Reply::Now;
        return taking;
    }
    switch (retransmissions_.seen(reading.identity, moment)) {
    case dc09::Retransmissions::Seen::Kept:
        taking.reply = Reply::Now;
        return taking;
    case dc09::Retransmissions::Seen::Pending:
        taking.reply = Reply::OnceOnDisk;
        return taking;
    case dc09::Retransmissions::Seen::New:
        break;
    }
    bool anyAlarm = false;
    const bool allStored = store(reading, now, anyAlarm);
    taking.stored = true;
    taking.toShow = anyAlarm;
    // An event that is not on the disk gets no ACK: its panel sends it again, and it is taken in
    // again then (it is shown and logged from memory meanwhile).
    if (allStored) {
        retransmissions_.take(reading.identity, moment);
        taking.reply = Reply::OnceOnDisk;
    }
    return taking;
}

// Stores the reading's entries; whether every one is in the journal's file.
bool Dc09Intake::store(const Reading& reading, const QDateTime& now, bool& anyAlarm)
{
    bool allStored = true;
    for (const dc09::Entry& entry : reading.entries) {
        const bool stored = entry.alarm
                                ? journal_.appendAlarm(now, entry.local, entry.mensagem)
                                : journal_.appendProgramEntry(now, entry.local, entry.mensagem);
        allStored = allStored && stored;
        anyAlarm = anyAlarm || entry.alarm;
    }
    entriesThisTurn_ = true;
    return allStored;
}

// What the administrator and the operator learn of a frame: a refusal once per account and
// reason, an unknown account or code once.
void Dc09Intake::note(const Dc09Listener::Received& frame, const Reading& reading)
{
    if (reading.outcome == Reading::Outcome::Unanswered) {
        qCDebug(lcDc09).noquote() << QStringLiteral("a frame from %1 is left unanswered: %2")
                                         .arg(frame.peer.address(), reading.why);
        return;
    }
    if (reading.outcome == Reading::Outcome::Refused) {
        // Once per account and answer: a NAK's reason carries its timestamp.
        const QString answer =
            reading.answer.contains("\"NAK\"") ? QStringLiteral("NAK") : QStringLiteral("DUH");
        tellOnce(QStringLiteral("refused %1 %2").arg(QString::fromLatin1(reading.account), answer),
                 {},
                 QStringLiteral("a message from %1 is refused: %2")
                     .arg(frame.peer.address(), reading.why));
        return;
    }
    const QString account = QString::fromLatin1(reading.account);
    if (reading.unknownAccount)
        tellOnce(QStringLiteral("account ") + account,
                 QStringLiteral("Conta DC-09 desconhecida: %1, de %2. Os eventos dela são "
                                "registrados.")
                     .arg(account, frame.peer.address()),
                 QStringLiteral("account %1 from %2 is in neither the names nor the keys file; "
                                "its events are logged")
                     .arg(account, frame.peer.address()));
    for (const QByteArray& code : reading.unknownCodes)
        tellOnce(QStringLiteral("code ") + QString::fromLatin1(code),
                 QStringLiteral("Código DC-09 desconhecido: %1, da conta %2. O evento foi "
                                "registrado.")
                     .arg(QString::fromLatin1(code), account),
                 QStringLiteral("code %1 of account %2 is not known; the event is logged")
                     .arg(QString::fromLatin1(code), account));
}

void Dc09Intake::tellOnce(const QString& key, const QString& sentence, const QString& diagnostic)
{
    if (told_.contains(key) || told_.size() >= mostTold)
        return;
    told_.insert(key);
    qCWarning(lcDc09).noquote() << diagnostic;
    if (sentence.isEmpty() || toldOperator_ > mostToldOperator)
        return;
    // A sender that makes up accounts must not bury the operator in messages: past the first
    // ones, standard error alone says it.
    const QString said = ++toldOperator_ <= mostToldOperator
                             ? sentence
                             : QStringLiteral("Outras contas e outros códigos DC-09 desconhecidos "
                                              "são registrados sem aviso.");
    {
        std::lock_guard lock(unknownMutex_);
        unknown_ << said;
    }
    unknownCall_.request();
}

void Dc09Intake::tellUnknown()
{
    QStringList sentences;
    {
        std::lock_guard lock(unknownMutex_);
        sentences.swap(unknown_);
    }
    if (!sentences.isEmpty())
        emit unknownHeard(sentences.join(QLatin1Char('\n')));
}

} // namespace vorlen
