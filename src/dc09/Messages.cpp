#include "Messages.h"

#include "dc09/Content.h"
#include "dc09/Timestamp.h"

namespace vorlen::dc09 {

namespace {

constexpr qsizetype blockSize = 16;

QByteArray headerText(const Header& header, bool encrypted)
{
    QByteArray text = '"' + QByteArray(encrypted ? "*" : "") + header.token + '"' + header.sequence;
    if (header.hasReceiver)
        text += 'R' + header.receiver;
    if (header.hasPrefix)
        text += 'L' + header.prefix;
    if (!header.account.isEmpty())
        text += '#' + header.account;
    return text + '[';
}

// The pad fills the encrypted part to whole blocks: 1 to 16 characters, never '|', '[' or ']'.
QByteArray padFor(qsizetype contentSize)
{
    const qsizetype rest = (contentSize + 1) % blockSize;
    return RandomCharacters(blockSize - rest,
                            "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}

Header answerHeader(const char* token, const Header& message)
{
    Header answer = message;
    answer.token = token;
    answer.encrypted = false;
    // A header read only in part still gets an answer a panel can read.
    if (answer.sequence.size() != 4)
        answer.sequence = "0000";
    return answer;
}

} // namespace

QByteArray Compose(const Header& header, QByteArrayView content, const SecretKey* key)
{
    if (!key)
        return Envelope(headerText(header, false) + content.toByteArray());
    const QByteArray padded = padFor(content.size()) + '|' + content.toByteArray();
    const std::optional<QByteArray> encrypted = Encrypt(*key, padded);
    if (!encrypted)
        return {};
    return Envelope(headerText(header, true) + encrypted->toHex().toUpper());
}

QByteArray Acknowledgement(const Header& message, const SecretKey* key, const QDateTime& now)
{
    const Header answer = answerHeader("ACK", message);
    if (key)
        return Compose(answer, "]" + TimestampText(now), key);
    return Compose(answer, "]", nullptr);
}

QByteArray NegativeAcknowledgement(const Header& message, const QDateTime& now)
{
    // The standard's NAK: no sequence number, no account ("A0"), the receiver's time.
    const QByteArray receiver = message.hasReceiver ? message.receiver : QByteArray("0");
    const QByteArray prefix = message.hasPrefix ? message.prefix : QByteArray("0");
    return Envelope("\"NAK\"0000R" + receiver + 'L' + prefix + "A0[]" + TimestampText(now));
}

QByteArray Unable(const Header& message)
{
    return Compose(answerHeader("DUH", message), "]", nullptr);
}

Answer ReadAnswer(QByteArrayView frame, const SecretKey* key)
{
    const Frame read = ReadFrame(frame);
    Answer answer;
    if (read.status != Frame::Status::Whole)
        return answer;
    answer.readable = true;
    answer.token = read.header.token;
    answer.encrypted = read.header.encrypted;
    answer.sequence = read.header.sequence;
    QByteArray clear = read.body.toByteArray();
    if (answer.encrypted) {
        const std::optional<QByteArray> decrypted =
            key ? Decrypt(*key, QByteArray::fromHex(clear)) : std::nullopt;
        clear = decrypted ? WithoutPad(*decrypted).toByteArray() : QByteArray();
    }
    answer.time = ReadContent(clear).timestamp;
    return answer;
}

} // namespace vorlen::dc09
