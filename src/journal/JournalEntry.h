#pragma once

#include "journal/JournalRecord.h"

#include <QByteArray>
#include <QDateTime>

namespace vorlen {

// One entry of the journal: an alarm as it was received, or an entry of the program's own (its
// start and its stop). Texts are ISO 8859-1 bytes, as they travel to the event log.
struct JournalEntry
{
    enum class Kind : quint8
    {
        Alarm = 1,
        Program = 2
    };

    // Unique within the journal (Journal::identity()), also across runs: the event log knows an
    // entry by the two.
    quint64 sequence = 0;
    Kind kind = Kind::Alarm;
    // The local wall-clock time of its receipt, to the millisecond.
    QDateTime received;
    QByteArray local;
    QByteArray mensagem;
    // The entry may be in the event log already: a commit that carried it failed without saying
    // whether it took effect, or the program ended before it could note the commit.
    bool maybeLogged = false;
    // Whether it is in the file. One that could not be written (a full disk) lives in memory
    // only: it is shown and logged all the same, but its sender got no ACK.
    bool stored = true;
};

namespace journal {

// An entry waiting to be logged or shown, with what its record takes of the file.
struct WaitingEntry
{
    JournalEntry entry;
    // Bytes of its record in the file; 0 when it is in memory only.
    qint64 recordBytes = 0;
};

// The entry as its record in the file, and back.
Record RecordOf(const JournalEntry& entry);
JournalEntry EntryOf(const Record& record);

} // namespace journal
} // namespace vorlen
