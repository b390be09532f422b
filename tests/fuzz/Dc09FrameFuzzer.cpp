// libFuzzer target: the DC-09 receiver's reading of one frame, from its bytes to its answer and
// its entries. The first byte says how the rest is taken: 0 as a frame as it came, 1 as a message
// put in a frame whose CRC holds, 2 and 3 as a message's content after its '[' (the second byte
// chooses the token) put in a frame of an account with a key, encrypted, or of one without, in
// clear, so that the parsers behind the CRC and the decryption are reached too.
#include "dc09/AccountKeys.h"
#include "dc09/AccountNames.h"
#include "dc09/EventData.h"
#include "dc09/Frame.h"
#include "dc09/Messages.h"
#include "dc09/Receiver.h"

#include <cstdint>
#include <cstdlib>

namespace {

using namespace vorlen::dc09;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

const QByteArray key = "00112233445566778899AABBCCDDEEFF";

const Receiver& desk()
{
    static const Receiver receiver = [] {
        QStringList problems;
        return Receiver(AccountKeys::parse("AAAB " + key + "\n", problems),
                        AccountNames::parse("1234 = Escola\n1234 zone 1 = Sala 1\n", problems));
    }();
    return receiver;
}

QByteArray frameOf(QByteArrayView input)
{
    if (input.isEmpty())
        return {};
    const QByteArrayView rest = input.sliced(1);
    switch (input[0] % 4) {
    case 0:
        return rest.toByteArray();
    case 1:
        return Envelope(rest).chopped(1);
    default: {
        if (rest.isEmpty())
            return {};
        const char* tokens[] = {"SIA-DCS", "ADM-CID", "NULL", "ACK"};
        const bool encrypted = input[0] % 4 == 2;
        const Header header{tokens[static_cast<quint8>(rest[0]) % 4],
                            false,
                            "0001",
                            true,
                            "0",
                            true,
                            "0",
                            encrypted ? "AAAB" : "1234"};
        const SecretKey secret(QByteArray::fromHex(key));
        return Compose(header, rest.sliced(1), encrypted ? &secret : nullptr).chopped(1);
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray frame =
        frameOf(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const Reading reading = desk().read(frame, now);
    const Frame read = ReadFrame(frame);

    // A frame whose CRC does not hold, or no frame at all, is never answered.
    const bool checked =
        read.status == Frame::Status::Unreadable || read.status == Frame::Status::Whole;
    check((reading.outcome == Reading::Outcome::Unanswered) == !checked);
    check(reading.answer.isEmpty() == !checked);
    if (!checked)
        return 0;
    // Every answer is a whole frame of its own, short, that a panel can read.
    check(reading.answer.endsWith('\r') && reading.answer.size() < 256);
    const Answer answer = ReadAnswer(reading.answer.chopped(1), nullptr);
    check(answer.readable);
    switch (reading.outcome) {
    case Reading::Outcome::Refused:
        check(answer.token == "NAK" || answer.token == "DUH");
        check(reading.entries.empty());
        break;
    case Reading::Outcome::LinkTest:
        check(answer.token == "ACK" && reading.entries.empty() && !reading.title.isEmpty());
        break;
    case Reading::Outcome::Events:
        // Each event of the message is one entry; none is lost, none made up.
        check(answer.token == "ACK" && !reading.identity.isEmpty() && !reading.title.isEmpty());
        check(!reading.entries.empty() && reading.entries.size() <= maxSiaCodes);
        for (const Entry& entry : reading.entries)
            check(!entry.local.isEmpty() && !entry.mensagem.isEmpty() && entry.local.size() < 512 &&
                  entry.mensagem.size() < 2 * maxFrameSize);
        break;
    case Reading::Outcome::Unanswered:
        check(false);
    }
    // An encrypted message is answered encrypted only when it was read with its key.
    check(answer.encrypted ==
          (read.header.encrypted && reading.outcome != Reading::Outcome::Refused));
    return 0;
}
