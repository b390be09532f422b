#include "Receiver.h"

#include "dc09/EventCatalog.h"
#include "dc09/EventData.h"
#include "dc09/HexText.h"
#include "dc09/Messages.h"
#include "dc09/Timestamp.h"

#include <QCryptographicHash>

namespace vorlen::dc09 {

namespace {

void refuse(Reading& reading, QByteArray answer, QString why)
{
    reading.outcome = Reading::Outcome::Refused;
    reading.answer = std::move(answer);
    reading.why = std::move(why);
}

// A message is the same as another when it says the same thing to the same desk under the same
// number: its pad and its timestamp, which a panel renews when it sends again, do not count.
QByteArray identityOf(const Header& header, const Content& content)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray& field : {header.token, header.sequence, header.receiver, header.prefix,
                                    AccountKeys::normalized(header.account), content.data}) {
        hash.addData(QByteArray::number(field.size()) + ':');
        hash.addData(field);
    }
    for (const ExtendedData& extended : content.extended)
        hash.addData(QByteArray(1, extended.identifier) + extended.value + '\0');
    return hash.result();
}

QByteArray latin1(const QString& text)
{
    return text.toLatin1();
}

} // namespace

Receiver::Receiver(AccountKeys keys, AccountNames names)
    : keys_(std::move(keys)), names_(std::move(names))
{}

bool Receiver::knowsAccount(const QByteArray& account) const
{
    return names_.knows(account) || keys_.stateOf(account) != AccountKeys::State::None;
}

Reading Receiver::read(QByteArrayView bytes, const QDateTime& now) const
{
    Reading reading;
    const Frame frame = ReadFrame(bytes);
    switch (frame.status) {
    case Frame::Status::NotAFrame:
        reading.why = QStringLiteral("not a DC-09 frame");
        return reading;
    case Frame::Status::BadCrc:
        reading.why = QStringLiteral("its CRC does not hold");
        return reading;
    case Frame::Status::Unreadable:
        refuse(reading, Unable(frame.header), QStringLiteral("its header cannot be read"));
        return reading;
    case Frame::Status::Whole:
        break;
    }
    const QByteArray& token = frame.header.token;
    if (token != "SIA-DCS" && token != "ADM-CID" && token != "NULL") {
        refuse(reading, Unable(frame.header),
               QStringLiteral("its ID token \"%1\" is not taken").arg(QString::fromLatin1(token)));
        return reading;
    }
    reading.account = frame.header.account;
    Content content;
    if (!clearContent(frame, now, reading, content))
        return reading;
    if (token == "NULL") {
        if (reading.account.isEmpty()) {
            refuse(reading, Unable(frame.header), QStringLiteral("its link test names no account"));
            return reading;
        }
        reading.outcome = Reading::Outcome::LinkTest;
        reading.title = names_.titleOf(reading.account);
        reading.answer = Acknowledgement(frame.header, keys_.keyOf(reading.account), now);
        return reading;
    }
    takeEvents(frame, content, reading);
    if (reading.outcome == Reading::Outcome::Events) {
        reading.identity = identityOf(frame.header, content);
        reading.answer = Acknowledgement(frame.header, keys_.keyOf(reading.account), now);
    }
    return reading;
}

// The content in clear, decrypted with the account's key when it came encrypted; false after
// refusing the frame.
bool Receiver::clearContent(const Frame& frame, const QDateTime& now, Reading& reading,
                            Content& content) const
{
    const Header& header = frame.header;
    const AccountKeys::State state = keys_.stateOf(header.account);
    if (!header.encrypted) {
        if (state != AccountKeys::State::None) {
            refuse(reading, Unable(header),
                   QStringLiteral("account %1 is taken only encrypted")
                       .arg(QString::fromLatin1(header.account)));
            return false;
        }
        // A panel that sends in clear often has no clock to speak of: its timestamp, which
        // protects nothing there, is not held against it.
        content = ReadContent(frame.body);
        return true;
    }
    const SecretKey* key = keys_.keyOf(header.account);
    // Some panels close the encrypted part with the bracket that belongs inside it.
    QByteArrayView hex = frame.body;
    if (hex.endsWith(']'))
        hex.chop(1);
    const std::optional<QByteArray> plain =
        key && IsHexText(hex) ? Decrypt(*key, QByteArray::fromHex(hex.toByteArray()))
                              : std::nullopt;
    if (plain)
        content = ReadContent(WithoutPad(*plain));
    // A wrong key yields no valid timestamp where one is required: the message cannot be read.
    if (!plain || !content.timestamp) {
        refuse(reading, Unable(header),
               QStringLiteral("its encrypted part cannot be read with a key of account %1")
                   .arg(QString::fromLatin1(header.account)));
        return false;
    }
    if (!InsideWindow(*content.timestamp, now)) {
        refuse(reading, NegativeAcknowledgement(header, now),
               QStringLiteral("its timestamp %1 is outside the window")
                   .arg(content.timestamp->toString(Qt::ISODate)));
        return false;
    }
    return true;
}

void Receiver::takeEvents(const Frame& frame, const Content& content, Reading& reading) const
{
    std::vector<Event> events;
    if (frame.header.token == "SIA-DCS") {
        if (const std::optional<SiaData> sia = ReadSiaData(content.data))
            events = SiaEvents(*sia, frame.header.account);
    } else if (const std::optional<ContactId> id = ReadContactId(content.data)) {
        events.push_back(ContactIdEvent(*id, frame.header.account));
    }
    if (reading.account.isEmpty() && !events.empty())
        reading.account = events.front().account;
    if (events.empty() || reading.account.isEmpty()) {
        refuse(reading, Unable(frame.header), QStringLiteral("its data cannot be read"));
        return;
    }
    // An account with a key is taken only under that key: the data may name another account
    // than the header (or the only one), and is held to the same rule.
    for (const Event& event : events) {
        if (event.account != frame.header.account &&
            keys_.stateOf(event.account) != AccountKeys::State::None) {
            refuse(reading, Unable(frame.header),
                   QStringLiteral("account %1 is taken only encrypted with its own key")
                       .arg(QString::fromLatin1(event.account)));
            return;
        }
    }
    reading.outcome = Reading::Outcome::Events;
    reading.title = names_.titleOf(reading.account);
    reading.unknownAccount = true;
    for (const Event& event : events) {
        reading.entries.push_back(entryOf(event));
        if (!event.knownCode)
            reading.unknownCodes << event.code;
        if (knowsAccount(event.account) || knowsAccount(reading.account))
            reading.unknownAccount = false;
    }
}

Entry Receiver::entryOf(const Event& event) const
{
    QString mensagem = event.description + QStringLiteral(" (") + QString::fromLatin1(event.code) +
                       QLatin1Char(')');
    const QByteArray text = event.text.trimmed();
    if (!text.isEmpty())
        mensagem += QStringLiteral(": ") + QString::fromLatin1(text);
    return {event.alarm, latin1(names_.placeOf(event.account, event.addressKind, event.address)),
            latin1(mensagem)};
}

} // namespace vorlen::dc09
