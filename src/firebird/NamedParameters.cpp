#include "NamedParameters.h"

namespace vorlen {

namespace {

bool isNameStart(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}

bool isNamePart(QChar c)
{
    return isNameStart(c) || (c >= u'0' && c <= u'9') || c == u'$';
}

// The closing delimiter of a q'...' literal for a given opening one.
QChar closingOf(QChar open)
{
    switch (open.unicode()) {
    case u'(':
        return u')';
    case u'[':
        return u']';
    case u'{':
        return u'}';
    case u'<':
        return u'>';
    default:
        return open;
    }
}

// Whether the word starting at `at` is `word`, in any case, and a whole word.
bool isWordAt(const QString& sql, qsizetype at, QLatin1String word)
{
    const qsizetype end = at + word.size();
    return end <= sql.size() &&
           QStringView(sql).sliced(at, word.size()).compare(word, Qt::CaseInsensitive) == 0 &&
           (end == sql.size() || !isNamePart(sql[end]));
}

// Whether the statement is an EXECUTE BLOCK.
bool isBlock(const QString& sql)
{
    const QString words = sql.simplified();
    return words.startsWith(QLatin1String("execute block"), Qt::CaseInsensitive);
}

} // namespace

NamedParameters::NamedParameters(const QString& sql)
{
    const qsizetype n = sql.size();
    sql_.reserve(n);
    qsizetype i = 0;
    const bool block = isBlock(sql);
    int depth = 0;

    // Copies text up to and including the first `close` (a doubled `close` is an escaped one
    // and stays inside); an unterminated literal runs to the end, and the server reports it.
    auto copyQuoted = [&](QChar close) {
        sql_ += sql[i++];
        while (i < n) {
            const QChar c = sql[i++];
            sql_ += c;
            if (c == close) {
                if (i < n && sql[i] == close) {
                    sql_ += sql[i++];
                    continue;
                }
                return;
            }
        }
    };

    while (i < n) {
        const QChar c = sql[i];
        const QChar next = i + 1 < n ? sql[i + 1] : QChar();
        const bool atWordStart = i == 0 || !isNamePart(sql[i - 1]);

        if ((c == u'q' || c == u'Q') && next == u'\'' && atWordStart && i + 2 < n) {
            // Alternative quoting: q'{it's}' ends at the closing delimiter before a quote.
            const QChar close = closingOf(sql[i + 2]);
            const qsizetype end = sql.indexOf(QString(close) + u'\'', i + 3);
            const qsizetype stop = end < 0 ? n : end + 2;
            sql_ += sql.mid(i, stop - i);
            i = stop;
        } else if (c == u'\'') {
            copyQuoted(u'\'');
        } else if (c == u'"') {
            copyQuoted(u'"');
        } else if (c == u'-' && next == u'-') {
            const qsizetype end = sql.indexOf(u'\n', i);
            const qsizetype stop = end < 0 ? n : end;
            sql_ += sql.mid(i, stop - i);
            i = stop;
        } else if (c == u'/' && next == u'*') {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            sql_ += sql.mid(i, stop - i);
            i = stop;
        } else if (block && depth == 0 && isNameStart(c) && (i == 0 || !isNamePart(sql[i - 1])) &&
                   isWordAt(sql, i, QLatin1String("as"))) {
            // The block's body: its own variables, which the server resolves.
            sql_ += sql.mid(i);
            break;
        } else if (c == u'(' || c == u')') {
            depth += c == u'(' ? 1 : -1;
            sql_ += c;
            ++i;
        } else if (c == u':' && isNameStart(next)) {
            qsizetype end = i + 1;
            while (end < n && isNamePart(sql[end]))
                ++end;
            names_ << sql.mid(i + 1, end - i - 1).toUpper();
            sql_ += u'?';
            i = end;
        } else {
            sql_ += c;
            ++i;
        }
    }
}

std::vector<unsigned> NamedParameters::positionsOf(const QString& name) const
{
    const QString wanted = name.toUpper();
    std::vector<unsigned> positions;
    for (qsizetype i = 0; i < names_.size(); ++i) {
        if (names_[i] == wanted)
            positions.push_back(static_cast<unsigned>(i));
    }
    return positions;
}

} // namespace vorlen
