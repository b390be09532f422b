#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

namespace vorlen::test {

// The settings that the tests run the program with, as its vorlen.conf: the account and the
// event log that the test set-up made (scripts/test-database-account.sh), never the operator's
// VORLEN. The file named by VORLEN_TEST_DB_CONF, or test-db.conf in the build folder; fails the
// process when it does not name an event log of its own.
QString testSettingsFile();

// The event log that the tests' programs write, read through the account that the program
// itself uses, as an administrator would look at it. Each look attaches anew, so it works across
// a restart of the server.
class EventLog
{
public:
    // Rows with this location and message logged at `since` or later.
    qint64 rows(const QString& local, const QString& mensagem, const QDateTime& since);

    // Rows logged at `since` or later whose comment is exactly this text.
    qint64 rowsWithComment(const QByteArray& comment, const QDateTime& since);
};

// A message that no earlier run has logged.
QString uniqueMessage(const char* what);

} // namespace vorlen::test
