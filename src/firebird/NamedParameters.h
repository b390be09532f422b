#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace vorlen {

// Statement text with named parameters (":NAME") turned into the positional markers ("?") that
// the server understands. A colon inside a string literal, a quoted identifier or a comment is
// text, not a parameter. Names compare case-insensitively, as unquoted SQL names do; the same
// name may appear more than once and then stands for each of its positions. In an EXECUTE BLOCK,
// only the names of its header are parameters: in its body, after AS, ":NAME" is a variable of
// the block, and the body goes to the server as it stands.
class NamedParameters
{
public:
    explicit NamedParameters(const QString& sql);

    // The text as sent to the server.
    const QString& sql() const noexcept { return sql_; }
    // The name at each position, upper case, in the order of the markers.
    const QStringList& names() const noexcept { return names_; }
    // Zero-based positions of one name; empty when the text does not use it.
    std::vector<unsigned> positionsOf(const QString& name) const;

private:
    QString sql_;
    QStringList names_;
};

} // namespace vorlen
