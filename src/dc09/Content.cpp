#include "Content.h"

#include "dc09/Timestamp.h"

namespace vorlen::dc09 {

Content ReadContent(QByteArrayView afterBracket)
{
    Content content;
    const qsizetype dataEnd = afterBracket.indexOf(']');
    if (dataEnd < 0) {
        content.data = afterBracket.toByteArray();
        return content;
    }
    content.data = afterBracket.first(dataEnd).toByteArray();
    QByteArrayView rest = afterBracket.sliced(dataEnd + 1);
    while (rest.startsWith('[')) {
        const qsizetype end = rest.indexOf(']');
        if (end < 0)
            return content;
        if (end > 1 && content.extended.size() < maxExtendedData)
            content.extended.push_back({rest[1], rest.sliced(2, end - 2).toByteArray()});
        rest = rest.sliced(end + 1);
    }
    if (rest.startsWith('_')) {
        content.hasTimestamp = true;
        content.timestamp = ReadTimestamp(rest.first(std::min(rest.size(), timestampSize)));
    }
    return content;
}

QByteArrayView WithoutPad(QByteArrayView plainText)
{
    const qsizetype bar = plainText.indexOf('|');
    return bar < 0 ? plainText : plainText.sliced(bar + 1);
}

} // namespace vorlen::dc09
