#pragma once

#include "eventlog/EventLogConnection.h"
#include "firebird/FbEvents.h"
#include "firebird/FbStatement.h"
#include "firebird/FbTransaction.h"
#include "site/FeedOrder.h"
#include "site/HandedOverAlarms.h"
#include "site/SiteAlarm.h"

#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace vorlen {

class FbCursor;
class Journal;

// The site's feed as one desk reads it from a central log, over a connection of its own: the
// alarms that the other desks log (ENTRADAS, in the order of their ID) and who attended which
// (ATENDIMENTOS). The server tells of new rows through its events; the rows themselves come over
// the connection, which is encrypted and authenticated as the log's own.
//
// Each alarm is handed over once. The first read of a run, and the first after the desk was cut
// from the server, hand over the alarms of the last minutes that nobody has attended; the reads
// in between hand over every new alarm, attended or not. A read that fails on the way hands over
// what it read, and the next one reads on after it. Rows numbered earlier and committed later
// (another desk's transaction still under way, also at the start) are read when they come. The
// desk's own alarms (those of any identity its journal has had) are never handed over: its own
// listener shows them. A log whose numbers start again (restored from a backup) is said once, and
// read on from the new numbers as at a start.
//
// A log without the feed (a desk's own log, or a central log set up before the feed) is noticed
// at the first attach; nothing is read from it then.
//
// Not thread-safe: one thread makes it, uses it and destroys it (SiteFeed's).
class SiteFeedReader
{
public:
    enum class State
    {
        // Not attached yet, or the log's feed is not known.
        Unknown,
        // The log has no feed: nothing to hear.
        NoFeed,
        Hearing,
        // The log has a feed, but the desk cannot hear it now (cause()).
        Deaf
    };

    struct Handlers
    {
        // Runs on the client library's thread when the server tells of new rows (or that the
        // events' connection is gone): the owner calls read() on its own thread.
        std::function<void()> notified;
        std::function<void(const std::vector<SiteAlarm>&)> alarms;
        std::function<void(const std::vector<SiteAttendance>&)> attendances;
    };

    // How long a gap in the order of the rows is read again: a transaction of another desk that
    // took its numbers before a later one but committed after it.
    static constexpr std::chrono::minutes gapLifetime{5};
    // At most this many queries for the gaps of each table at each read.
    static constexpr std::size_t gapQueries = 16;

    // `journal` is this desk's: its identities say which alarms are the desk's own.
    SiteFeedReader(const ConnectionSettings& settings, const Journal& journal,
                   std::chrono::minutes missedWindow, Handlers handlers);
    ~SiteFeedReader();
    SiteFeedReader(const SiteFeedReader&) = delete;
    SiteFeedReader& operator=(const SiteFeedReader&) = delete;

    // Attaches when not attached, asks for the server's word, and reads what is new; records the
    // attendances that wait. Never throws: the state says how it went.
    void read() noexcept;
    // Records that this desk attended these alarms, at `when`; they wait until the server takes
    // them.
    void attend(const std::vector<EntryIdentity>& entries, const QDateTime& when);
    // Records the attendances that wait, and reads nothing: the desk's last word before its end.
    // Never throws; what it could not record is said on the diagnostics.
    void recordWaitingAttendances() noexcept;
    // Attendances wait to be recorded: the server refused them, or another try of the same one
    // is still under way.
    bool hasWaitingAttendances() const noexcept { return !waitingAttendances_.empty(); }

    State state() const noexcept { return state_; }
    const QString& cause() const noexcept { return cause_; }
    // Whether the desk heard the site's feed at some moment of this run.
    bool wasHeard() const noexcept { return heard_; }

private:
    struct Waiting
    {
        EntryIdentity entry;
        QDateTime when;
    };

    // The row read last from a table: by its number and the entry it names, so that a log whose
    // numbers started again is noticed.
    struct LastRow
    {
        qint64 id = 0;
        EntryIdentity entry;
    };

    void connectAndRead();
    void prepare();
    void listen();
    bool numbersStartedAgain();
    void readFirst();
    void position();
    LastRow lastRowOf(FbStatement& statement);
    std::vector<qint64> numbersBelow(FbStatement& statement, qint64 last);
    void readMissed();
    void readEntries(bool catchingUp);
    void readEntryGaps();
    void readAttendances();
    void readAttendanceGaps();
    void noteEntry(FbCursor& cursor, bool catchingUp, std::vector<SiteAlarm>& alarms);
    static SiteAttendance attendanceOf(FbCursor& cursor);
    // Inserts the waiting attendances; returns those that must wait on.
    std::vector<Waiting> recordAttendances();
    bool isRecorded(const Waiting& waiting, const QByteArray& desk);
    void releaseHandles() noexcept;

    ConnectionSettings settings_;
    const Journal& journal_;
    std::chrono::minutes missedWindow_;
    Handlers handlers_;
    EventLogConnection connection_;
    std::unique_ptr<FbEvents> events_;
    FbTransaction transaction_;
    FbStatement NewEntriesSQL;
    FbStatement EntryGapSQL;
    FbStatement MissedSQL;
    FbStatement LastEntrySQL;
    FbStatement EntryNumbersSQL;
    FbStatement LastAttendanceSQL;
    FbStatement AttendanceNumbersSQL;
    FbStatement LastReadSQL;
    FbStatement NewAttendancesSQL;
    FbStatement AttendanceGapSQL;
    FbStatement AttendSQL;
    FbStatement AttendedSQL;
    bool prepared_ = false;
    // Set when the desk could not hear: the next read catches up.
    bool catchUp_ = true;
    // The first read's place in the log is taken (position()), and the first read is done.
    bool positioned_ = false;
    bool started_ = false;
    bool heard_ = false;
    // The first read's missed alarms are handed over through this number.
    qint64 missedThrough_ = 0;
    FeedOrder entries_{gapLifetime};
    FeedOrder attendances_{gapLifetime};
    LastRow lastEntry_;
    LastRow lastAttendance_;
    // The identities of the desk's own journal, as they were at the start of the read.
    std::vector<quint64> own_;
    HandedOverAlarms handedOver_;
    std::vector<Waiting> waitingAttendances_;
    State state_ = State::Unknown;
    QString cause_;
};

} // namespace vorlen
