#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <optional>
#include <vector>

namespace vorlen::dc09 {

// One block of extended data, "[Xvalue]": its identifier letter and its value.
struct ExtendedData
{
    char identifier = 0;
    QByteArray value;

    friend bool operator==(const ExtendedData&, const ExtendedData&) = default;
};

// What follows the header's '[', in clear: the data up to its ']', the blocks of extended data,
// the timestamp.
struct Content
{
    QByteArray data;
    std::vector<ExtendedData> extended;
    // A timestamp was written, valid or not; `timestamp` holds it when it is valid.
    bool hasTimestamp = false;
    std::optional<QDateTime> timestamp;
};

// More blocks of extended data than this are not kept.
inline constexpr std::size_t maxExtendedData = 16;

// Reads the content. A data block without its ']' runs to the end (some panels leave it out);
// whatever follows the timestamp is passed over.
Content ReadContent(QByteArrayView afterBracket);

// The decrypted part without its pad: what follows the first '|'. The pad never holds one, but
// some panels leave the '|' out; their text is taken whole, pad and all.
QByteArrayView WithoutPad(QByteArrayView plainText);

} // namespace vorlen::dc09
