#pragma once

#include "dc09/Cipher.h"
#include "dc09/Frame.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <optional>

namespace vorlen::dc09 {

// The frame of a message: the header's fields as `header` has them (its token without the '*',
// which a key adds), then the content that follows the '[' (the data with its ']', the extended
// data, the timestamp). With a key the content is encrypted behind a pad of its own.
QByteArray Compose(const Header& header, QByteArrayView content, const SecretKey* key);

// The receiver's answers to a message whose header is `message`. An ACK repeats the message's
// sequence number, receiver, line and account; it is encrypted, with the receiver's time, when a
// key is given. A NAK carries the receiver's time and is never encrypted; a DUH neither.
QByteArray Acknowledgement(const Header& message, const SecretKey* key, const QDateTime& now);
QByteArray NegativeAcknowledgement(const Header& message, const QDateTime& now);
QByteArray Unable(const Header& message);

// An answer as a sender reads it: its token ("ACK", "NAK", "DUH"), its sequence number and the
// receiver's time when it gives one (decrypted with the key, when it is encrypted).
struct Answer
{
    bool readable = false;
    QByteArray token;
    bool encrypted = false;
    QByteArray sequence;
    std::optional<QDateTime> time;
};
Answer ReadAnswer(QByteArrayView frame, const SecretKey* key);

} // namespace vorlen::dc09
