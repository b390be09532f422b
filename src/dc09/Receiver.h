#pragma once

#include "dc09/AccountKeys.h"
#include "dc09/AccountNames.h"
#include "dc09/Content.h"
#include "dc09/Event.h"
#include "dc09/Frame.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <vector>

namespace vorlen::dc09 {

// An entry for the journal: an alarm to show and log, or an event to log; ISO 8859-1 texts.
struct Entry
{
    bool alarm = false;
    QByteArray local;
    QByteArray mensagem;

    friend bool operator==(const Entry&, const Entry&) = default;
};

// What the receiver makes of one frame.
struct Reading
{
    enum class Outcome
    {
        // Not a frame, or one whose CRC does not hold: it gets no answer.
        Unanswered,
        // Answered NAK (its timestamp is out of the window) or DUH (it cannot be read).
        Refused,
        // A link test, answered ACK at once.
        LinkTest,
        // Events, to be stored in the journal and then answered ACK.
        Events
    };
    Outcome outcome = Outcome::Unanswered;
    // The frame to send back; empty when none.
    QByteArray answer;
    // For the administrator: why a frame was refused or left unanswered. Never a key.
    QString why;
    // The transmitter's account, and its name at the desk (for its supervision).
    QByteArray account;
    QString title;
    std::vector<Entry> entries;
    // The message's identity, whatever its pad and timestamp, for its retransmissions.
    QByteArray identity;
    // Neither the names file nor the key file knows the account.
    bool unknownAccount = false;
    // The codes of the message that the desk does not know ("SIA ZX").
    QList<QByteArray> unknownCodes;
};

// Reads DC-09 frames as the desk takes them: strict about the CRC (a frame whose CRC does not
// hold is never answered) and about encryption (an account with a key is taken only encrypted
// with it and within the timestamp window, 40 s behind to 20 s ahead; outside it, NAK with the
// receiver's time); lenient about what real panels are known to do otherwise (a length that
// does not agree, a missing line or receiver number, the account only in the data, no pad
// terminator, a data block without its ']', a timestamp on a message in clear that is off or
// cut short). DUH only for a frame whose CRC holds and that cannot be read: an unknown ID token,
// a header or data it cannot make out, an encrypted message without a usable key. An unknown
// code or account is read, answered ACK and logged like any other.
class Receiver
{
public:
    Receiver(AccountKeys keys, AccountNames names);

    // `now` is the receiver's clock, best in UTC: a local time costs a time zone look-up at
    // each comparison.
    Reading read(QByteArrayView frame, const QDateTime& now) const;

    const AccountKeys& keys() const noexcept { return keys_; }
    const AccountNames& names() const noexcept { return names_; }

private:
    bool clearContent(const Frame& frame, const QDateTime& now, Reading& reading,
                      Content& content) const;
    void takeEvents(const Frame& frame, const Content& content, Reading& reading) const;
    Entry entryOf(const Event& event) const;
    bool knowsAccount(const QByteArray& account) const;

    AccountKeys keys_;
    AccountNames names_;
};

} // namespace vorlen::dc09
