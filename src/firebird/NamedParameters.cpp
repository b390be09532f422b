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

// Walks the statement once, copying it for the server with a marker in the place of each
// parameter, and noting the parameters' names.
class StatementScanner
{
public:
    StatementScanner(const QString& sql, QString& out, QStringList& names)
        : sql_(sql), n_(sql.size()), block_(isBlock(sql)), out_(out), names_(names)
    {}

    void run()
    {
        out_.reserve(n_);
        while (i_ < n_) {
            if (atBlockBody()) {
                // The block's body: its own variables, which the server resolves.
                copyTo(n_);
                return;
            }
            if (!takeQuoted() && !takeComment() && !takeParameter())
                takeCharacter();
        }
    }

private:
    QChar at(qsizetype i) const { return i < n_ ? sql_[i] : QChar(); }
    bool atWordStart() const { return i_ == 0 || !isNamePart(sql_[i_ - 1]); }

    void copyTo(qsizetype stop)
    {
        out_ += sql_.mid(i_, stop - i_);
        i_ = stop;
    }

    // A string literal or a quoted identifier, copied as it stands.
    bool takeQuoted()
    {
        const QChar c = sql_[i_];
        if ((c == u'q' || c == u'Q') && at(i_ + 1) == u'\'' && atWordStart() && i_ + 2 < n_) {
            // Alternative quoting: q'{it's}' ends at the closing delimiter before a quote.
            const QChar close = closingOf(sql_[i_ + 2]);
            const qsizetype end = sql_.indexOf(QString(close) + u'\'', i_ + 3);
            copyTo(end < 0 ? n_ : end + 2);
            return true;
        }
        if (c != u'\'' && c != u'"')
            return false;
        copyQuoted(c);
        return true;
    }

    // Copies text up to and including the first `close` (a doubled `close` is an escaped one
    // and stays inside); an unterminated literal runs to the end, and the server reports it.
    void copyQuoted(QChar close)
    {
        out_ += sql_[i_++];
        while (i_ < n_) {
            const QChar c = sql_[i_++];
            out_ += c;
            if (c == close) {
                if (i_ < n_ && sql_[i_] == close) {
                    out_ += sql_[i_++];
                    continue;
                }
                return;
            }
        }
    }

    bool takeComment()
    {
        const QChar c = sql_[i_];
        const QChar next = at(i_ + 1);
        if (c == u'-' && next == u'-') {
            const qsizetype end = sql_.indexOf(u'\n', i_);
            copyTo(end < 0 ? n_ : end);
            return true;
        }
        if (c == u'/' && next == u'*') {
            const qsizetype end = sql_.indexOf(QLatin1String("*/"), i_ + 2);
            copyTo(end < 0 ? n_ : end + 2);
            return true;
        }
        return false;
    }

    bool atBlockBody() const
    {
        return block_ && depth_ == 0 && isNameStart(sql_[i_]) && atWordStart() &&
               isWordAt(sql_, i_, QLatin1String("as"));
    }

    bool takeParameter()
    {
        if (sql_[i_] != u':' || !isNameStart(at(i_ + 1)))
            return false;
        qsizetype end = i_ + 1;
        while (end < n_ && isNamePart(sql_[end]))
            ++end;
        names_ << sql_.mid(i_ + 1, end - i_ - 1).toUpper();
        out_ += u'?';
        i_ = end;
        return true;
    }

    void takeCharacter()
    {
        const QChar c = sql_[i_++];
        // Only outside any parentheses does AS begin a block's body.
        if (c == u'(')
            ++depth_;
        else if (c == u')')
            --depth_;
        out_ += c;
    }

    const QString& sql_;
    const qsizetype n_;
    const bool block_;
    QString& out_;
    QStringList& names_;
    qsizetype i_ = 0;
    int depth_ = 0;
};

} // namespace

NamedParameters::NamedParameters(const QString& sql)
{
    StatementScanner(sql, sql_, names_).run();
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
