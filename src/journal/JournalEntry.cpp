#include "JournalEntry.h"

namespace vorlen::journal {

Record RecordOf(const JournalEntry& entry)
{
    Record record;
    record.kind = entry.kind == JournalEntry::Kind::Alarm ? RecordKind::Alarm : RecordKind::Program;
    record.sequence = entry.sequence;
    record.received = entry.received;
    record.local = entry.local;
    record.mensagem = entry.mensagem;
    return record;
}

JournalEntry EntryOf(const Record& record)
{
    JournalEntry entry;
    entry.sequence = record.sequence;
    entry.kind =
        record.kind == RecordKind::Alarm ? JournalEntry::Kind::Alarm : JournalEntry::Kind::Program;
    entry.received = record.received;
    entry.local = record.local;
    entry.mensagem = record.mensagem;
    return entry;
}

} // namespace vorlen::journal
