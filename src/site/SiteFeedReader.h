#pragma once

#include "eventlog/EventLogConnection.h"
#include "firebird/FbEvents.h"
#include "firebird/FbStatement.h"
#include "firebird/FbTransaction.h"
#include "site/SiteAlarm.h"

#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace vorlen {

// The site's feed as one desk reads it from a central log, over a connection of its own: the
// alarms that the other desks log (ENTRADAS, in the order of their ID) and who attended which
// (ATENDIMENTOS). The server tells of new rows through its events; the rows themselves come over
// the connection, which is encrypted and authenticated as the log's own.
//
// Each alarm is handed over once. The first read of a run, and the first after the desk was cut
// from the server, hand over the alarms of the last minutes that nobody has attended; the reads
// in between hand over every new alarm, attended or not. The desk's own alarms (those of its own
// journal) are never handed over: its own listener shows them.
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

    // How long a gap in the order of the entries is read again: a transaction of another desk
    // that took its numbers before a later one but committed after it.
    static constexpr std::chrono::minutes gapLifetime{5};

    SiteFeedReader(const ConnectionSettings& settings, quint64 ownJournal,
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

    State state() const noexcept { return state_; }
    const QString& cause() const noexcept { return cause_; }
    // Whether the desk heard the site's feed at some moment of this run.
    bool wasHeard() const noexcept { return started_; }

private:
    struct Waiting
    {
        EntryIdentity entry;
        QDateTime when;
    };

    void connectAndRead();
    void prepare();
    void readEntries(bool catchingUp);
    void readGaps();
    void noteEntry(FbCursor& cursor, bool catchingUp, std::vector<SiteAlarm>& alarms);
    void readAttendances();
    void recordAttendances();
    void releaseHandles() noexcept;

    ConnectionSettings settings_;
    quint64 ownJournal_;
    std::chrono::minutes missedWindow_;
    Handlers handlers_;
    EventLogConnection connection_;
    std::unique_ptr<FbEvents> events_;
    FbTransaction transaction_;
    FbStatement NewEntriesSQL;
    FbStatement GapSQL;
    FbStatement MissedSQL;
    FbStatement LastIdsSQL;
    FbStatement NewAttendancesSQL;
    FbStatement AttendSQL;
    bool prepared_ = false;
    // Set when the desk could not hear: the next read catches up.
    bool catchUp_ = true;
    bool started_ = false;
    qint64 lastEntry_ = 0;
    qint64 lastAttendance_ = 0;
    // Numbers below lastEntry_ not seen yet, since when.
    std::map<qint64, QDateTime> gaps_;
    std::set<qint64> handedOver_;
    std::vector<Waiting> waitingAttendances_;
    State state_ = State::Unknown;
    QString cause_;
};

} // namespace vorlen
