#pragma once

#include "journal/JournalEntry.h"
#include "journal/JournalFile.h"
#include "journal/JournalIdentities.h"
#include "journal/JournalProgress.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace vorlen {

namespace journal {
class JournalCompaction;
class JournalRecovery;
} // namespace journal

// The journal of received alarms: what makes an ACK a promise. Every alarm is written to the file
// before its sender is acknowledged, and synced to the disk before the ACK leaves (one sync for
// every alarm read from the socket in one go); it stays until it has been both shown to the
// operator and written to the event log, in order of arrival. After a crash, opening the journal
// brings back what was acknowledged and never logged or never shown.
//
// An alarm that cannot be written (the disk full, the file unwritable, too many entries waiting)
// is kept in memory instead: it is shown and logged as any other, but gets no ACK, and
// storingChanged says that alarms cannot be kept.
//
// On disk: a per-user file of records, each with its own checksum (JournalRecord.h). Alarms and
// the program's own entries are records of their own; "logged through N" and "shown through N"
// are small records that say how far the two have got. A record cut short at the end (a crash or
// a full disk in the middle of a write) is cut off; damage in the middle is skipped, and the
// records after it are kept. The file is emptied whenever nothing waits, and once what is done in
// it passes compactionBytes and outweighs what waits, the waiting entries move to a fresh file
// that replaces it: so the bytes rewritten never pass the bytes appended, however long the queue
// that drains.
//
// Thread-safe: the listener thread appends, the UI thread takes and marks shown, the log's writer
// takes and marks logged, and rewrites the file when it is due. The rewrite holds nobody up: it is
// written beside the file while the listener goes on appending and acknowledging; only the copy
// of the last few appends behind it and the swap take the journal's lock.
class Journal
{
public:
    // How many entries may wait at most, to be logged or to be shown, before alarms are no longer
    // written (so no longer acknowledged): a flood for minutes while the log is away must not
    // fill the disk. An alarm takes at most 8 KiB, so what waits stays below 80 MiB, and the
    // file, with what is done in it, below twice that. As many again are kept in memory, to be
    // shown and logged; beyond that an alarm is shown only.
    static constexpr std::size_t defaultMaxWaiting = 10000;
    // How much of the file may be done with (logged and shown) before it is rewritten, at least:
    // never before what is done outweighs what waits.
    static constexpr qint64 compactionBytes = 1 << 20;

    // Kept in memory only, when `path` is empty: every entry then counts as stored.
    explicit Journal(QString path = {}, std::size_t maxWaiting = defaultMaxWaiting);

    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Opens (creating it with mode 0600) and reads the file: entries never logged wait to be
    // logged, alarms never shown wait to be shown. Throws vorlen::Error when the file cannot be
    // opened or is in use by another copy of the program. Does nothing the second time.
    void open();
    // Syncs and lets go of the file and of its lock, so that a new copy of the program can start
    // while this one still finishes; what is appended or marked from now on stays in memory.
    void release() noexcept;

    // The journal of this user: $XDG_STATE_HOME/vorlen/journal (~/.local/state by default).
    static QString defaultPath();
    // Empty for a journal in memory.
    const QString& path() const noexcept { return file_.path(); }

    // The journal's identity: its entries' sequence numbers are unique within it.
    quint64 identity() const noexcept { return progress_.identity; }

    // Why the journal goes on under a new identity.
    enum class Renewal
    {
        // The log holds other entries under this one's numbers: the journal was brought back
        // from a copy of its own, whose logged entries are still this desk's.
        NumbersTaken,
        // The log keeps this identity to another desk (a cloned machine, a copied journal): the
        // entries under it are that desk's, and no longer counted as this desk's own.
        AnotherDesks,
    };
    // Goes on under a new identity. The file is rewritten under it.
    void renewIdentity(Renewal why = Renewal::NumbersTaken);
    // Every identity that the journal at this path has had lately, the current one last: the
    // entries logged under any of them are this desk's own. A journal draws a new identity also
    // when it is opened empty or its file was lost (JournalIdentities keeps the list beside it).
    std::vector<quint64> identities() const;

    // Appends an alarm, to be shown and logged. Returns whether it is in the file: only then may
    // its sender be acknowledged, after sync(). One that is not is kept in memory.
    bool appendAlarm(const QDateTime& received, QByteArrayView local, QByteArrayView mensagem);
    // Appends an entry of the program's own; it waits to be logged only.
    bool appendProgramEntry(const QDateTime& received, QByteArrayView local,
                            QByteArrayView mensagem);
    // Pushes what was appended since the last sync to the disk; false when the system could not,
    // so that no ACK may promise it.
    bool sync() noexcept;

    // Whether alarms can be kept in the file now; when not, why.
    bool isStoring() const;
    QString storingFailure() const;
    // Called on the thread that found out, each time alarms start or stop being kept; it must
    // not call the journal.
    void setStoringObserver(std::function<void(bool storing, const QString& cause)> observer);

    // The alarms waiting to be shown, oldest first; they stay until markShown().
    std::vector<JournalEntry> unshownAlarms() const;
    void markShown(quint64 throughSequence);

    // The entries waiting to be written to the event log, oldest first, at most `count` of
    // them; they stay until markLogged().
    std::vector<JournalEntry> unloggedEntries(std::size_t count = SIZE_MAX) const;
    std::size_t unloggedCount() const;
    // Rewrites the file afterwards when it is due, on the caller's thread and without holding up
    // the other calls.
    void markLogged(quint64 throughSequence);
    // The entries up to this one may have reached the event log already.
    void markMaybeLogged(quint64 throughSequence);

    // Alarms that could not be kept in the file (and got no ACK), since the start.
    quint64 refusedCount() const noexcept { return refused_; }

private:
    using Waiting = journal::WaitingEntry;

    bool inMemory() const noexcept { return file_.path().isEmpty(); }
    bool append(JournalEntry::Kind kind, const QDateTime& received, QByteArrayView local,
                QByteArrayView mensagem);
    // Writes the entry's record (behind the identity, in an empty file); returns its size, or 0
    // with why it could not be written.
    qint64 store(const JournalEntry& entry, QString& failure);
    void keepWaiting(JournalEntry entry, qint64 recordBytes);
    void writeMark(journal::RecordKind kind, quint64 sequence);
    void dropThrough(std::deque<Waiting>& waiting, journal::RecordKind mark,
                     quint64 throughSequence, quint64& throughMark);
    void recover(journal::JournalRecovery& recovery);
    void emptyIfDone();
    bool compactionDue() const;
    // Under the lock, with every append held up: only where nothing appends yet, or seldom.
    void compact();
    // Without the lock but for moments; the caller holds neither lock.
    void compactIfDue();
    bool catchUp(journal::JournalCompaction& compaction, quint64 generation);
    void finishCompaction(journal::JournalCompaction& compaction, quint64 generation);
    // The entries in the file that wait to be logged or shown, in order and each once.
    std::vector<const JournalEntry*> storedWaiting() const;
    void setStoring(const QString& failure);

    journal::JournalFile file_;
    journal::JournalIdentities identities_;
    std::size_t maxWaiting_;
    bool released_ = false;
    // Held for a whole rewrite of the file, which runs without mutex_; taken before mutex_.
    std::mutex rewriting_;
    mutable std::mutex mutex_;
    // Counts the times the file was emptied, replaced or let go: a rewrite begun before one of
    // them holds what no longer is, and is thrown away.
    quint64 fileGeneration_ = 0;
    journal::Progress progress_;
    std::deque<Waiting> unlogged_;
    std::deque<Waiting> unshown_;
    // How much of the file waiting entries take.
    qint64 liveBytes_ = 0;
    std::atomic<quint64> refused_{0};
    QString storingFailure_;
    std::function<void(bool, const QString&)> storingObserver_;
};

} // namespace vorlen
