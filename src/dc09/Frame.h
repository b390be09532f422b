#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace vorlen::dc09 {

// The longest frame taken in, its LF and CR included. The frame's own length field has three hex
// digits (4095 characters); some panels write four, so a little more room is left.
inline constexpr qsizetype maxFrameSize = 8192;

inline constexpr char lineFeed = '\n';
inline constexpr char carriageReturn = '\r';

// The frame's check: CRC-16 with the polynomial 0x8005, reflected, starting from zero, over every
// byte from the ID token's opening quote up to the CR.
quint16 Crc16(QByteArrayView bytes) noexcept;

// What a frame's header says: the ID token (without its quotes and without the '*' of an
// encrypted message), the sequence number, the receiver number, the line prefix and the account,
// each as written. A field that is absent is empty and its `has...` flag false.
struct Header
{
    QByteArray token;
    bool encrypted = false;
    QByteArray sequence;
    bool hasReceiver = false;
    QByteArray receiver;
    bool hasPrefix = false;
    QByteArray prefix;
    QByteArray account;
};

// One frame as it came in.
struct Frame
{
    enum class Status
    {
        // No CRC and length in front of a quote: nothing that can be checked, nor answered.
        NotAFrame,
        // The CRC does not hold: damaged on the way, never answered.
        BadCrc,
        // The CRC holds but the header cannot be read: answered DUH with what could be read.
        Unreadable,
        // The header is read; the body after its '[' is for the token's reader.
        Whole
    };
    Status status = Status::NotAFrame;
    Header header;
    // Everything after the header's '[' (the data, the extended data and the timestamp, or the
    // encrypted part in hex), up to the CR.
    QByteArrayView body;
    // Whether the length field says the length the frame has; some panels count otherwise, and
    // the CRC is what tells a whole frame.
    bool lengthAgrees = false;
};

// Reads one frame: the bytes up to its CR (not included). Line feeds, spaces and NULs in front of
// it are passed over, as the frames of some panels carry them; the CRC and the length may be
// written in either case.
Frame ReadFrame(QByteArrayView bytes);

// The frame of a message (from the ID token's opening quote up to the CR): LF, CRC, length,
// message, CR.
QByteArray Envelope(QByteArrayView message);

} // namespace vorlen::dc09
