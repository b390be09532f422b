#pragma once

#include "eventlog/FbAttachment.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

namespace vorlen::test {

// The program's own event log (the VORLEN database), read through the account that the program
// itself uses, as an administrator would look at it.
class EventLog
{
public:
    EventLog();

    // Rows with this location and message logged at `since` or later.
    qint64 rows(const QString& local, const QString& mensagem, const QDateTime& since);

    // The comment of the row with this message, or nothing when it is NULL.
    std::optional<QByteArray> comment(const QString& mensagem);

private:
    FbAttachment db_;
};

// A message that no earlier run has logged.
QString uniqueMessage(const char* what);

} // namespace vorlen::test
