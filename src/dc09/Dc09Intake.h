#pragma once

#include "common/CoalescedCall.h"
#include "dc09/Dc09Listener.h"
#include "dc09/LinkTestIntervals.h"
#include "dc09/Receiver.h"
#include "dc09/Retransmissions.h"
#include "intake/AlarmReception.h"
#include "intake/ButtonHeard.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <functional>
#include <mutex>

namespace vorlen {

class Journal;

// The DC-09 intake: the listener on the DC-09 port hands it the frames it read in one go, and it
// keeps the journal's promise as the buttons' intake does, on the listener's thread: every event
// is stored in the journal (an alarm to be shown and logged, any other event to be logged), one
// sync makes them durable, and only then are they acknowledged; a retransmission is acknowledged
// again and logged once; link tests, refusals and retransmissions of what is on the disk are
// answered at once. Every message taken in, link tests included, tells the supervision that its
// account was heard. What waits to be shown or logged, and the first time an account or a code
// unknown to the desk is heard, is said on this object's thread.
class Dc09Intake : public QObject
{
    Q_OBJECT

public:
    // Told on the listener's thread of every account heard.
    using Hearing = std::function<void(const ButtonHeard&)>;

    // How many unknown accounts and codes are told at the most in a run: on standard error, and
    // from the icon.
    static constexpr qsizetype mostTold = 1000;
    static constexpr int mostToldOperator = 20;

    Dc09Intake(Journal& journal, dc09::Receiver receiver, QObject* parent = nullptr);
    ~Dc09Intake() override;

    // Before open(): who is told of the accounts heard; nobody by default.
    void setHearing(Hearing hearing) { hearing_ = std::move(hearing); }
    // Opens the journal, then binds the port on `address` ("" for every address; 0: a free
    // port). Throws vorlen::Error; nothing stays open then.
    void open(const QString& address, quint16 port);
    // Stops listening; the port is free when it returns.
    void close() noexcept;

    quint16 localPort() const noexcept { return listener_.localPort(); }
    const Dc09Listener& listener() const noexcept { return listener_; }

signals:
    // Alarms wait in the journal to be shown.
    void alarmsStored();
    // Entries wait in the journal to be logged.
    void entriesStored();
    // A sentence for the operator: accounts or codes heard that the desk does not know.
    void unknownHeard(const QString& message);

private:
    void receive(std::span<const Dc09Listener::Received> frames);
    Taking take(const Dc09Listener::Received& frame, const dc09::Reading& reading,
                const QDateTime& now, dc09::Retransmissions::Clock::time_point moment);
    bool store(const dc09::Reading& reading, const QDateTime& now, bool& anyAlarm);
    void note(const Dc09Listener::Received& frame, const dc09::Reading& reading);
    void tellOnce(const QString& key, const QString& sentence, const QString& diagnostic);
    void tellUnknown();

    Journal& journal_;
    dc09::Receiver receiver_;
    Hearing hearing_;
    // The listener's thread alone uses these.
    dc09::Retransmissions retransmissions_;
    dc09::LinkTestIntervals linkTests_;
    bool alarmsThisTurn_ = false;
    bool entriesThisTurn_ = false;
    QSet<QString> told_;
    int toldOperator_ = 0;
    // Sentences for the operator not yet told; guarded by the mutex.
    std::mutex unknownMutex_;
    QStringList unknown_;
    CoalescedCall alarms_{*this, [this] {
                              emit alarmsStored();
                          }};
    CoalescedCall entries_{*this, [this] {
                               emit entriesStored();
                           }};
    CoalescedCall unknownCall_{*this, [this] {
                                   tellUnknown();
                               }};
    Dc09Listener listener_;
};

} // namespace vorlen
