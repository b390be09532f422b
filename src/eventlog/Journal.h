#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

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

    quint64 sequence = 0;
    Kind kind = Kind::Alarm;
    // The local wall-clock time of its receipt, to the millisecond.
    QDateTime received;
    QByteArray local;
    QByteArray mensagem;
    // The entry may be in the event log already: a commit that carried it failed without saying
    // whether it took effect, or the program ended before it could note the commit.
    bool maybeLogged = false;
};

// The journal of received alarms: what makes an ACK a promise. Every alarm is appended with one
// write before its sender is acknowledged, so it survives the program being killed; it stays
// until it has been both shown to the operator and written to the event log, in order of
// arrival. After a crash, opening the journal brings back what was acknowledged and never
// logged or never shown.
//
// On disk: a per-user file of records, each with its own checksum. Alarms and the program's own
// entries are records of their own; "logged through N" and "shown through N" are small records
// that say how far the two have got. A torn record at the end (a crash in the middle of a write)
// is reported on standard error and cut off. The file is emptied whenever nothing waits.
//
// Thread-safe: the listener thread appends, the UI thread takes and marks.
class Journal
{
public:
    // How many entries may wait at most, to be logged or to be shown. Past it, alarms are
    // refused (their senders get no ACK and try again): a flood for minutes must not exhaust
    // memory or disk. An alarm takes at most 8 KiB, so the journal stays below 80 MiB.
    static constexpr std::size_t defaultMaxWaiting = 10000;

    // Kept in memory only, when `path` is empty.
    explicit Journal(QString path = {}, std::size_t maxWaiting = defaultMaxWaiting);
    ~Journal();

    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Opens (creating it with mode 0600) and reads the file: entries never logged wait to be
    // logged, alarms never shown wait to be shown. Throws vorlen::Error when the file cannot be
    // opened or is in use by another copy of the program. Does nothing the second time.
    void open();

    // The journal of this user: $XDG_STATE_HOME/vorlen/journal (~/.local/state by default).
    static QString defaultPath();

    // Appends an alarm. Returns false, and keeps nothing, when it could not be written or when
    // too many entries wait.
    bool appendAlarm(const QDateTime& received, QByteArrayView local, QByteArrayView mensagem);
    // Appends an entry of the program's own; it waits to be logged only.
    bool appendProgramEntry(const QDateTime& received, QByteArrayView local,
                            QByteArrayView mensagem);

    // The alarms waiting to be shown, oldest first; they stay until markShown().
    std::vector<JournalEntry> unshownAlarms() const;
    void markShown(quint64 throughSequence);

    // The entries waiting to be written to the event log, oldest first, at most `count` of
    // them; they stay until markLogged().
    std::vector<JournalEntry> unloggedEntries(std::size_t count = SIZE_MAX) const;
    std::size_t unloggedCount() const;
    void markLogged(quint64 throughSequence);
    // The entries up to this one may have reached the event log already.
    void markMaybeLogged(quint64 throughSequence);

    // Alarms refused because too many entries waited, since the start.
    quint64 refusedCount() const noexcept { return refused_; }

    // Pushes what was written to the disk (the appends themselves already survive a kill of the
    // program; this is for a crash of the machine).
    void sync() noexcept;

private:
    enum class Record : quint8
    {
        Alarm = 1,
        Program = 2,
        LoggedThrough = 3,
        ShownThrough = 4
    };

    bool append(JournalEntry::Kind kind, const QDateTime& received, QByteArrayView local,
                QByteArrayView mensagem);
    bool writeRecord(const QByteArray& record);
    void writeMark(Record record, quint64 sequence);
    // Lets go of the waiting entries up to `throughSequence` and notes it with `mark`.
    void dropThrough(std::deque<JournalEntry>& waiting, Record mark, quint64 throughSequence);
    void read();
    void emptyWhenDone();

    QString path_;
    std::size_t maxWaiting_;
    int fd_ = -1;
    mutable std::mutex mutex_;
    quint64 nextSequence_ = 1;
    std::deque<JournalEntry> unlogged_;
    std::deque<JournalEntry> unshown_;
    std::atomic<quint64> refused_{0};
    bool refusing_ = false;
};

} // namespace vorlen
