#include "EventData.h"

#include "dc09/HexText.h"

namespace vorlen::dc09 {

namespace {

bool isDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool isLower(char c) noexcept
{
    return c >= 'a' && c <= 'z';
}

bool isUpper(char c) noexcept
{
    return c >= 'A' && c <= 'Z';
}

// Walks a SIA DCS block: modifiers ("ri1", "id3", "ti12:30") hold for the codes after them;
// each code ("PA") takes the digits after it as its number and the text between carets after
// that; "/" separates the parts.
class SiaReader
{
public:
    explicit SiaReader(QByteArrayView text) : text_(text) {}

    void read(std::vector<SiaCode>& codes)
    {
        while (at_ < text_.size() && codes.size() < maxSiaCodes) {
            const char c = text_[at_];
            if (c == '/' || c == ' ') {
                ++at_;
            } else if (c == '^') {
                caretText(); // text of a modifier, such as an area's name
            } else if (isLower(c) && next(isLower)) {
                modifier();
            } else if (isUpper(c) && next(isUpper)) {
                codes.push_back(code());
            } else {
                skipPart();
            }
        }
    }

private:
    bool next(bool (*accepts)(char)) const
    {
        return at_ + 1 < text_.size() && accepts(text_[at_ + 1]);
    }

    QByteArray run(bool (*accepts)(char))
    {
        const qsizetype start = at_;
        while (at_ < text_.size() && accepts(text_[at_]))
            ++at_;
        return text_.sliced(start, at_ - start).toByteArray();
    }

    void modifier()
    {
        const QByteArrayView name = text_.sliced(at_, 2);
        at_ += 2;
        const QByteArray value = run([](char c) { return isDigit(c) || c == ':'; });
        if (name == "ri")
            area_ = value;
        else if (name == "id")
            user_ = value;
    }

    SiaCode code()
    {
        SiaCode found;
        found.code = text_.sliced(at_, 2).toByteArray();
        at_ += 2;
        found.address = run(isDigit);
        found.area = area_;
        found.user = user_;
        if (at_ < text_.size() && text_[at_] == '^')
            found.text = caretText();
        skipPart();
        return found;
    }

    QByteArray caretText()
    {
        ++at_;
        const qsizetype end = text_.indexOf('^', at_);
        const qsizetype stop = end < 0 ? text_.size() : end;
        const QByteArray text = text_.sliced(at_, stop - at_).toByteArray();
        at_ = end < 0 ? stop : stop + 1;
        return text;
    }

    // Whatever else the part holds, up to its "/".
    void skipPart()
    {
        while (at_ < text_.size() && text_[at_] != '/') {
            if (text_[at_] == '^')
                caretText();
            else
                ++at_;
        }
    }

    QByteArrayView text_;
    qsizetype at_ = 0;
    QByteArray area_;
    QByteArray user_;
};

} // namespace

AccountBlock SplitAccountBlock(QByteArrayView data)
{
    if (data.startsWith('|'))
        return {{}, data.sliced(1)};
    const qsizetype bar = data.indexOf('|');
    if (data.startsWith('#') && bar > 0 && bar <= 17)
        return {data.sliced(1, bar - 1).toByteArray(), data.sliced(bar + 1)};
    return {{}, data};
}

std::optional<SiaData> ReadSiaData(QByteArrayView data)
{
    const AccountBlock block = SplitAccountBlock(data);
    SiaData sia;
    sia.account = block.account;
    const QByteArrayView rest = block.rest;
    if (rest.startsWith('A')) {
        sia.isTextMessage = true;
        sia.textMessage = rest.sliced(1).toByteArray();
        return sia;
    }
    // The block opens with "N" (new events) or "O" (old ones). A panel that leaves that letter
    // out is read all the same: the letter is taken for it only where the rest still holds a
    // code ("NFA129" is FA 129, "OP001" an opening).
    if (rest.startsWith('N') || rest.startsWith('O'))
        SiaReader(rest.sliced(1)).read(sia.codes);
    if (sia.codes.empty())
        SiaReader(rest).read(sia.codes);
    if (sia.codes.empty())
        return std::nullopt;
    return sia;
}

std::optional<ContactId> ReadContactId(QByteArrayView data)
{
    const AccountBlock block = SplitAccountBlock(data);
    // "QEEE GG ZZZ"; the spaces are left out by some panels, and a panel that sends no pad
    // terminator leaves its pad in front: the event is the last nine characters.
    QByteArray compact;
    compact.reserve(block.rest.size());
    for (const char c : block.rest)
        if (c != ' ')
            compact += c;
    if (compact.size() < 9)
        return std::nullopt;
    const QByteArrayView event = QByteArrayView(compact).last(9);
    if (!isDigit(event[0]))
        return std::nullopt;
    for (qsizetype i = 1; i < event.size(); ++i)
        if (!IsHexDigit(event[i]))
            return std::nullopt;
    ContactId id;
    id.account = block.account;
    id.qualifier = event[0];
    id.event = event.sliced(1, 3).toByteArray().toUpper();
    id.group = event.sliced(4, 2).toByteArray().toUpper();
    id.number = event.sliced(6, 3).toByteArray().toUpper();
    return id;
}

} // namespace vorlen::dc09
