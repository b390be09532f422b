#pragma once

#include "common/Clock.h"
#include "eventlog/JournalWriter.h"
#include "journal/Journal.h"

#include <QString>

namespace vorlen::test {

// The event log's writer driven on the test's own thread: each entry is appended to a journal in
// memory (or in the file `journalPath`, opened first) and written at once, as the program's
// writer thread writes it. Starts like the program's log, with its start entry.
struct JournalLog
{
    explicit JournalLog(const ConnectionSettings& settings, const QString& journalPath = {})
        : journal(journalPath), writer(settings, journal)
    {
        journal.open();
        LogEvent(QStringLiteral("SISTEMA"), QStringLiteral("Sistema inicializado"));
    }

    // Appends an entry of the program's own with the current time and writes what waits;
    // false when entries still wait for the server.
    bool LogEvent(const QString& local, const QString& mensagem)
    {
        journal.appendProgramEntry(Clock::now(), local.toLatin1(), mensagem.toLatin1());
        return writer.write();
    }

    Journal journal;
    JournalWriter writer;
};

} // namespace vorlen::test
