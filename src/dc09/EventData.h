#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>
#include <vector>

namespace vorlen::dc09 {

// The data of an event message may open with the account it concerns, "#1234|", or with the bare
// "|": the account and what follows.
struct AccountBlock
{
    QByteArray account;
    QByteArrayView rest;
};
AccountBlock SplitAccountBlock(QByteArrayView data);

// One event code of a SIA DCS block with what came before it in the block: "ri1/id3/PA501^text^".
struct SiaCode
{
    QByteArray code;
    QByteArray address;
    QByteArray area;
    QByteArray user;
    QByteArray text;
};

// A SIA DCS data block: its account, and either its event codes ("N" new, "O" old events) or a
// text message ("A").
struct SiaData
{
    QByteArray account;
    bool isTextMessage = false;
    QByteArray textMessage;
    std::vector<SiaCode> codes;
};

// More codes than this in one block are not read.
inline constexpr std::size_t maxSiaCodes = 16;

// Nothing when the block holds neither an event code nor a text message.
std::optional<SiaData> ReadSiaData(QByteArrayView data);

// A Contact ID event, "QEEE GG ZZZ": the qualifier (1 a new event or an opening, 3 a restore or a
// closing, 6 still present), the event code, the group (partition) and the zone or user number.
struct ContactId
{
    QByteArray account;
    char qualifier = 0;
    QByteArray event;
    QByteArray group;
    QByteArray number;
};

// Nothing when the data holds no Contact ID event.
std::optional<ContactId> ReadContactId(QByteArrayView data);

} // namespace vorlen::dc09
