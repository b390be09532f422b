#pragma once

#include <QByteArray>
#include <QString>

namespace vorlen {

// The code page in which comments have always been stored in HISTORICO, so that a database
// shared with, or carried over from, the Windows receiver reads the same.
namespace windows1252 {

// A character that the code page cannot represent becomes "?".
QByteArray encode(const QString& text);
QString decode(const QByteArray& bytes);

} // namespace windows1252

} // namespace vorlen
