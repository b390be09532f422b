#pragma once

#include <QByteArray>
#include <QString>
#include <ostream>

// Readable failure messages for texts and bytes (GoogleTest finds these beside the types).
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << '"' << bytes.toStdString() << '"';
}
