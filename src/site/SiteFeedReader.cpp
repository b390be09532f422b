#include "SiteFeedReader.h"

#include "common/Clock.h"
#include "common/Diagnostics.h"
#include "common/Error.h"
#include "firebird/FbCursor.h"
#include "firebird/FbError.h"
#include "journal/Journal.h"

#include <algorithm>
#include <firebird/Interface.h>

namespace vorlen {

namespace {

const QString alarmEvent = QStringLiteral("VORLEN_ALARME");
const QString attendanceEvent = QStringLiteral("VORLEN_ATENDIMENTO");

// The columns that every read of the entries gives, in this order.
QString entryColumns()
{
    return QStringLiteral(
        "select e.ID, e.MESA, e.DIARIO, e.SEQUENCIA, e.RECEBIDO, e.TIPO, e.LOCAL, e.MENSAGEM,\n"
        "    (select count(*) from ATENDIMENTOS a\n"
        "     where a.DIARIO = e.DIARIO and a.SEQUENCIA = e.SEQUENCIA)\n"
        "from ENTRADAS e\n");
}

enum Column : unsigned
{
    Id,
    Mesa,
    Diario,
    Sequencia,
    Recebido,
    Tipo,
    Local,
    Mensagem,
    Attendances
};

// The columns of every read of the attendances.
QString attendanceColumns()
{
    return QStringLiteral("select ID, DIARIO, SEQUENCIA, MESA, ATENDIDO from ATENDIMENTOS\n");
}

// The row with the highest number of one of the feed's tables, and the entry it names.
QString lastRowText(const QString& table)
{
    return QStringLiteral("select ID, DIARIO, SEQUENCIA from %1\n"
                          "where ID = (select max(ID) from %1)")
        .arg(table);
}

// The numbers there are in a range of one of the feed's tables.
QString numbersText(const QString& table)
{
    return QStringLiteral("select ID from %1 where ID > :FROM and ID <= :UPTO order by ID")
        .arg(table);
}

constexpr qint64 alarmKind = 1;

// The log lacks what the feed reads: a desk's own log, or one set up before the feed.
class NoFeedError : public Error
{
public:
    using Error::Error;
};

// The log holds this desk's attendance of the alarm already (the key on the entry and the desk):
// an earlier try whose commit went unanswered, committed or still under way.
bool isRepeatedAttendance(const FbError& error)
{
    return (error.hasCode(isc_unique_key_violation) || error.hasCode(isc_no_dup)) &&
           error.message().contains(QLatin1String("ATENDIMENTOS_MESA"));
}

// Hands over what a read took, also when the read fails on the way: the feed's order has moved
// past what was taken, so it reaches the desk now or never.
template <typename Item, typename Read>
void handingOver(const std::function<void(const std::vector<Item>&)>& handler, Read read)
{
    std::vector<Item> taken;
    try {
        read(taken);
    } catch (...) {
        if (!taken.empty() && handler)
            handler(taken);
        throw;
    }
    if (!taken.empty() && handler)
        handler(taken);
}

// Runs `note` for each row of `statement` over the numbers of each range.
template <typename Note>
void readRanges(FbStatement& statement, FbTransaction& transaction,
                const std::vector<FeedOrder::Range>& ranges, Note note)
{
    for (const FeedOrder::Range& range : ranges) {
        statement.clearParameters();
        statement.setInteger(QStringLiteral("FIRST"), range.first);
        statement.setInteger(QStringLiteral("UPTO"), range.last);
        FbCursor cursor = statement.openCursor(transaction);
        while (cursor.fetch())
            note(cursor);
        cursor.close();
    }
}

EntryIdentity entryOf(FbCursor& cursor, unsigned diario, unsigned sequencia)
{
    return {static_cast<quint64>(cursor.integer(diario)),
            static_cast<quint64>(cursor.integer(sequencia))};
}

} // namespace

SiteFeedReader::SiteFeedReader(const ConnectionSettings& settings, const Journal& journal,
                               std::chrono::minutes missedWindow, Handlers handlers)
    : settings_(settings), journal_(journal), missedWindow_(missedWindow),
      handlers_(std::move(handlers)), connection_(settings, {.attached = {},
                                                             .releasing =
                                                                 [this] {
                                                                     releaseHandles();
                                                                 }}),
      transaction_(connection_.attachment()),
      NewEntriesSQL(connection_.attachment(),
                    entryColumns() + QStringLiteral("where e.ID > :LAST order by e.ID")),
      EntryGapSQL(connection_.attachment(),
                  entryColumns() + QStringLiteral("where e.ID between :FIRST and "
                                                  ":UPTO order by e.ID")),
      MissedSQL(connection_.attachment(),
                entryColumns() +
                    QStringLiteral("where e.TIPO = 1 and e.RECEBIDO >= :SINCE\n"
                                   "  and e.ID > :AFTER and e.ID <= :UPTO\n"
                                   "  and not exists (select 1 from ATENDIMENTOS a\n"
                                   "    where a.DIARIO = e.DIARIO and a.SEQUENCIA = e.SEQUENCIA)\n"
                                   "order by e.ID")),
      LastEntrySQL(connection_.attachment(), lastRowText(QStringLiteral("ENTRADAS"))),
      EntryNumbersSQL(connection_.attachment(), numbersText(QStringLiteral("ENTRADAS"))),
      LastAttendanceSQL(connection_.attachment(), lastRowText(QStringLiteral("ATENDIMENTOS"))),
      AttendanceNumbersSQL(connection_.attachment(), numbersText(QStringLiteral("ATENDIMENTOS"))),
      LastReadSQL(
          connection_.attachment(),
          QStringLiteral("select\n"
                         "  (select count(*) from ENTRADAS where ID = :ENTRY\n"
                         "   and DIARIO = :ENTRY_DIARIO and SEQUENCIA = :ENTRY_SEQUENCIA),\n"
                         "  (select count(*) from ATENDIMENTOS where ID = :ATTENDANCE\n"
                         "   and DIARIO = :ATTENDANCE_DIARIO\n"
                         "   and SEQUENCIA = :ATTENDANCE_SEQUENCIA)\n"
                         "from RDB$DATABASE")),
      NewAttendancesSQL(connection_.attachment(),
                        attendanceColumns() + QStringLiteral("where ID > :LAST order by ID")),
      AttendanceGapSQL(connection_.attachment(),
                       attendanceColumns() +
                           QStringLiteral("where ID between :FIRST and :UPTO order by ID")),
      AttendSQL(connection_.attachment(),
                QStringLiteral("insert into ATENDIMENTOS (DIARIO, SEQUENCIA, MESA, ATENDIDO)\n"
                               "values (:DIARIO, :SEQUENCIA, :MESA, :ATENDIDO)")),
      AttendedSQL(connection_.attachment(),
                  // A central log stamps the desk of each row from the account that wrote it:
                  // the desk's entries say its name there, whatever its settings call it.
                  QStringLiteral("select count(*) from ATENDIMENTOS\n"
                                 "where DIARIO = :DIARIO and SEQUENCIA = :SEQUENCIA and MESA =\n"
                                 "  coalesce((select first 1 e.MESA from ENTRADAS e\n"
                                 "            where e.DIARIO = :OWN), :MESA)"))
{}

SiteFeedReader::~SiteFeedReader()
{
    connection_.drop();
}

void SiteFeedReader::releaseHandles() noexcept
{
    // The events go first: their connection hangs on the attachment.
    events_.reset();
    for (FbStatement* statement :
         {&NewEntriesSQL, &EntryGapSQL, &MissedSQL, &LastEntrySQL, &EntryNumbersSQL,
          &LastAttendanceSQL, &AttendanceNumbersSQL, &LastReadSQL, &NewAttendancesSQL,
          &AttendanceGapSQL, &AttendSQL, &AttendedSQL})
        statement->release();
    transaction_.release();
    prepared_ = false;
}

void SiteFeedReader::attend(const std::vector<EntryIdentity>& entries, const QDateTime& when)
{
    // A log without the feed has nowhere to keep them.
    if (state_ == State::NoFeed)
        return;
    for (const EntryIdentity& entry : entries)
        waitingAttendances_.push_back({entry, when});
}

void SiteFeedReader::read() noexcept
{
    if (state_ == State::NoFeed)
        return;
    try {
        connection_.run([this] { connectAndRead(); });
        state_ = State::Hearing;
        cause_.clear();
    } catch (const NoFeedError& error) {
        state_ = State::NoFeed;
        waitingAttendances_.clear();
        connection_.drop();
        if (settings_.wire.secure)
            qCWarning(lcSite).noquote() << error.message();
        else
            qCDebug(lcSite).noquote() << error.message();
    } catch (const std::exception& error) {
        // Whatever came while the desk could not hear is read once it hears again.
        catchUp_ = true;
        if (transaction_.isActive())
            transaction_.release();
        if (!connection_.isAttached() || connection_.isGone(error))
            connection_.drop();
        // One line on standard error when the health tells it.
        cause_ = MessageOf(error).simplified();
        state_ = State::Deaf;
    }
}

void SiteFeedReader::recordWaitingAttendances() noexcept
{
    if (waitingAttendances_.empty() || state_ == State::NoFeed)
        return;
    QString cause;
    try {
        connection_.run([this] {
            transaction_.start();
            prepare();
            std::vector<Waiting> stillWaiting = recordAttendances();
            transaction_.commit();
            waitingAttendances_ = std::move(stillWaiting);
        });
    } catch (const std::exception& error) {
        if (transaction_.isActive())
            transaction_.release();
        cause = MessageOf(error).simplified();
    }
    if (waitingAttendances_.empty())
        return;
    qCWarning(lcSite).noquote()
        << QStringLiteral("this desk's attendance of %1 alarms could not be recorded before the "
                          "end%2")
               .arg(waitingAttendances_.size())
               .arg(cause.isEmpty() ? QString() : QStringLiteral(": ") + cause);
}

void SiteFeedReader::prepare()
{
    if (prepared_)
        return;
    try {
        for (FbStatement* statement :
             {&NewEntriesSQL, &EntryGapSQL, &MissedSQL, &LastEntrySQL, &EntryNumbersSQL,
              &LastAttendanceSQL, &AttendanceNumbersSQL, &LastReadSQL, &NewAttendancesSQL,
              &AttendanceGapSQL, &AttendSQL, &AttendedSQL})
            statement->prepare(transaction_);
    } catch (const FbError& error) {
        if (error.hasCode(isc_dsql_relation_err))
            throw NoFeedError(
                QStringLiteral(
                    "the log has no feed of the site's alarms (%1): the alarms of other desks are "
                    "not shown here; on a central log, `vorlen-setup-database --central` on its "
                    "server adds it")
                    .arg(error.message()));
        throw;
    }
    prepared_ = true;
}

void SiteFeedReader::listen()
{
    // Asked for before the rows are read, so that a row committed meanwhile is told again.
    if (!events_) {
        events_ = std::make_unique<FbEvents>(
            connection_.attachment(), QStringList{alarmEvent, attendanceEvent}, [this](bool) {
                if (handlers_.notified)
                    handlers_.notified();
            });
        events_->queue();
        catchUp_ = catchUp_ || started_;
    } else if (events_->takeAnswer()) {
        if (events_->isLost())
            throw FbError(QStringLiteral("the server's events can no longer be heard"),
                          {isc_net_read_err});
        // The counts as the server told them: the next request asks only for what comes after.
        events_->takeFired();
        events_->queue();
    }
}

void SiteFeedReader::connectAndRead()
{
    transaction_.start();
    prepare();
    listen();
    own_ = journal_.identities();
    handedOver_.forgetBefore(Clock::now().addSecs(-60 * missedWindow_.count()));
    if (started_ && numbersStartedAgain()) {
        positioned_ = false;
        started_ = false;
    }
    if (!started_) {
        readFirst();
    } else {
        readEntries(catchUp_);
        readEntryGaps();
        readAttendances();
        readAttendanceGaps();
    }
    std::vector<Waiting> stillWaiting = recordAttendances();
    transaction_.commit();
    waitingAttendances_ = std::move(stillWaiting);
    catchUp_ = false;
    heard_ = true;
}

bool SiteFeedReader::numbersStartedAgain()
{
    if (lastEntry_.id == 0 && lastAttendance_.id == 0)
        return false;
    LastReadSQL.clearParameters();
    LastReadSQL.setInteger(QStringLiteral("ENTRY"), lastEntry_.id);
    LastReadSQL.setInteger(QStringLiteral("ENTRY_DIARIO"),
                           static_cast<qint64>(lastEntry_.entry.journal));
    LastReadSQL.setInteger(QStringLiteral("ENTRY_SEQUENCIA"),
                           static_cast<qint64>(lastEntry_.entry.sequence));
    LastReadSQL.setInteger(QStringLiteral("ATTENDANCE"), lastAttendance_.id);
    LastReadSQL.setInteger(QStringLiteral("ATTENDANCE_DIARIO"),
                           static_cast<qint64>(lastAttendance_.entry.journal));
    LastReadSQL.setInteger(QStringLiteral("ATTENDANCE_SEQUENCIA"),
                           static_cast<qint64>(lastAttendance_.entry.sequence));
    FbCursor cursor = LastReadSQL.openCursor(transaction_);
    const bool fetched = cursor.fetch();
    const bool entryGone = fetched && lastEntry_.id > 0 && cursor.integer(0) == 0;
    const bool attendanceGone = fetched && lastAttendance_.id > 0 && cursor.integer(1) == 0;
    cursor.close();
    if (!entryGone && !attendanceGone)
        return false;
    // Rows are never removed by the desks: the log was restored from a backup, or its numbers
    // restarted. Waiting for the numbers to pass the old ones would hide everything until then.
    qCWarning(lcSite).noquote()
        << QStringLiteral("the site's log numbers its entries anew (restored from a backup?): "
                          "the %1 read last, number %2, is gone; the alarms of the last %3 "
                          "minutes that nobody attended are read again, and on from the new "
                          "numbers")
               .arg(entryGone ? QStringLiteral("entry") : QStringLiteral("attendance"))
               .arg(entryGone ? lastEntry_.id : lastAttendance_.id)
               .arg(missedWindow_.count());
    return true;
}

void SiteFeedReader::readFirst()
{
    if (!positioned_)
        position();
    readMissed();
    started_ = true;
    catchUp_ = false;
}

void SiteFeedReader::position()
{
    // All of it taken before any of it is kept: a read that fails here starts over.
    const LastRow entry = lastRowOf(LastEntrySQL);
    const LastRow attendance = lastRowOf(LastAttendanceSQL);
    const std::vector<qint64> entryNumbers = numbersBelow(EntryNumbersSQL, entry.id);
    const std::vector<qint64> attendanceNumbers = numbersBelow(AttendanceNumbersSQL, attendance.id);
    // The numbers below the last ones that are not there yet may be transactions under way
    // (another desk draining its backlog as the desks come back): they are read when they come.
    const QDateTime now = Clock::now();
    entries_.startAfter(entry.id, entryNumbers, now);
    attendances_.startAfter(attendance.id, attendanceNumbers, now);
    lastEntry_ = entry;
    lastAttendance_ = attendance;
    missedThrough_ = 0;
    positioned_ = true;
}

SiteFeedReader::LastRow SiteFeedReader::lastRowOf(FbStatement& statement)
{
    LastRow last;
    FbCursor cursor = statement.openCursor(transaction_);
    if (cursor.fetch())
        last = {cursor.integer(0), entryOf(cursor, 1, 2)};
    cursor.close();
    return last;
}

std::vector<qint64> SiteFeedReader::numbersBelow(FbStatement& statement, qint64 last)
{
    std::vector<qint64> numbers;
    statement.clearParameters();
    statement.setInteger(QStringLiteral("FROM"), FeedOrder::lowestAfterStart(last));
    statement.setInteger(QStringLiteral("UPTO"), last);
    FbCursor cursor = statement.openCursor(transaction_);
    while (cursor.fetch())
        numbers.push_back(cursor.integer(0));
    cursor.close();
    return numbers;
}

void SiteFeedReader::readMissed()
{
    handingOver<SiteAlarm>(handlers_.alarms, [this](std::vector<SiteAlarm>& alarms) {
        const QDateTime now = Clock::now();
        MissedSQL.clearParameters();
        MissedSQL.setTimestamp(QStringLiteral("SINCE"), now.addSecs(-60 * missedWindow_.count()));
        MissedSQL.setInteger(QStringLiteral("AFTER"), missedThrough_);
        MissedSQL.setInteger(QStringLiteral("UPTO"), entries_.last());
        FbCursor cursor = MissedSQL.openCursor(transaction_);
        while (cursor.fetch()) {
            // One committed since the numbers were taken is no gap any more.
            entries_.read(cursor.integer(Id), now);
            missedThrough_ = cursor.integer(Id);
            noteEntry(cursor, true, alarms);
        }
        cursor.close();
    });
}

void SiteFeedReader::readEntries(bool catchingUp)
{
    handingOver<SiteAlarm>(handlers_.alarms, [&](std::vector<SiteAlarm>& alarms) {
        const QDateTime now = Clock::now();
        NewEntriesSQL.clearParameters();
        NewEntriesSQL.setInteger(QStringLiteral("LAST"), entries_.last());
        FbCursor cursor = NewEntriesSQL.openCursor(transaction_);
        while (cursor.fetch()) {
            const qint64 id = cursor.integer(Id);
            if (!entries_.read(id, now))
                continue;
            lastEntry_ = {id, entryOf(cursor, Diario, Sequencia)};
            noteEntry(cursor, catchingUp, alarms);
        }
        cursor.close();
    });
}

void SiteFeedReader::readEntryGaps()
{
    const QDateTime now = Clock::now();
    entries_.expire(now);
    handingOver<SiteAlarm>(handlers_.alarms, [&](std::vector<SiteAlarm>& alarms) {
        readRanges(EntryGapSQL, transaction_, entries_.gapRanges(gapQueries),
                   [&](FbCursor& cursor) {
                       if (entries_.read(cursor.integer(Id), now))
                           noteEntry(cursor, false, alarms);
                   });
    });
}

void SiteFeedReader::noteEntry(FbCursor& cursor, bool catchingUp, std::vector<SiteAlarm>& alarms)
{
    const EntryIdentity entry = entryOf(cursor, Diario, Sequencia);
    if (cursor.integer(Tipo) != alarmKind ||
        std::find(own_.begin(), own_.end(), entry.journal) != own_.end())
        return;
    SiteAlarm alarm;
    alarm.id = cursor.integer(Id);
    alarm.received = cursor.timestamp(Recebido);
    // A desk that could not hear shows, of what it missed, the alarms of the last minutes that
    // nobody has attended.
    if (catchingUp && (cursor.integer(Attendances) > 0 ||
                       alarm.received < Clock::now().addSecs(-60 * missedWindow_.count())))
        return;
    if (!handedOver_.take(entry, alarm.received))
        return;
    alarm.entry = entry;
    alarm.desk = cursor.text(Mesa).trimmed();
    alarm.local = cursor.bytes(Local);
    alarm.mensagem = cursor.bytes(Mensagem);
    alarms.push_back(std::move(alarm));
}

SiteAttendance SiteFeedReader::attendanceOf(FbCursor& cursor)
{
    return {entryOf(cursor, 1, 2), cursor.text(3).trimmed(), cursor.timestamp(4)};
}

void SiteFeedReader::readAttendances()
{
    handingOver<SiteAttendance>(
        handlers_.attendances, [&](std::vector<SiteAttendance>& attendances) {
            const QDateTime now = Clock::now();
            NewAttendancesSQL.clearParameters();
            NewAttendancesSQL.setInteger(QStringLiteral("LAST"), attendances_.last());
            FbCursor cursor = NewAttendancesSQL.openCursor(transaction_);
            while (cursor.fetch()) {
                const qint64 id = cursor.integer(0);
                if (!attendances_.read(id, now))
                    continue;
                attendances.push_back(attendanceOf(cursor));
                lastAttendance_ = {id, attendances.back().entry};
            }
            cursor.close();
        });
}

void SiteFeedReader::readAttendanceGaps()
{
    const QDateTime now = Clock::now();
    attendances_.expire(now);
    handingOver<SiteAttendance>(
        handlers_.attendances, [&](std::vector<SiteAttendance>& attendances) {
            readRanges(AttendanceGapSQL, transaction_, attendances_.gapRanges(gapQueries),
                       [&](FbCursor& cursor) {
                           if (attendances_.read(cursor.integer(0), now))
                               attendances.push_back(attendanceOf(cursor));
                       });
        });
}

std::vector<SiteFeedReader::Waiting> SiteFeedReader::recordAttendances()
{
    std::vector<Waiting> stillWaiting;
    const QByteArray desk =
        settings_.desk.toLatin1().left(AttendSQL.parameterLength(QStringLiteral("MESA")));
    for (const Waiting& waiting : waitingAttendances_) {
        AttendSQL.clearParameters();
        AttendSQL.setInteger(QStringLiteral("DIARIO"), static_cast<qint64>(waiting.entry.journal));
        AttendSQL.setInteger(QStringLiteral("SEQUENCIA"),
                             static_cast<qint64>(waiting.entry.sequence));
        AttendSQL.setBytes(QStringLiteral("MESA"), desk);
        AttendSQL.setTimestamp(QStringLiteral("ATENDIDO"), waiting.when);
        try {
            AttendSQL.execute(transaction_);
        } catch (const FbError& error) {
            // The server undid only this statement. A try whose commit went unanswered may be
            // committed (it stands for this one) or still under way (this one waits for its
            // outcome).
            if (!isRepeatedAttendance(error))
                throw;
            if (!isRecorded(waiting, desk))
                stillWaiting.push_back(waiting);
        }
    }
    return stillWaiting;
}

bool SiteFeedReader::isRecorded(const Waiting& waiting, const QByteArray& desk)
{
    AttendedSQL.clearParameters();
    AttendedSQL.setInteger(QStringLiteral("DIARIO"), static_cast<qint64>(waiting.entry.journal));
    AttendedSQL.setInteger(QStringLiteral("SEQUENCIA"),
                           static_cast<qint64>(waiting.entry.sequence));
    AttendedSQL.setBytes(QStringLiteral("MESA"), desk);
    // The current identity, last of those the journal had; its start entry is in the log.
    AttendedSQL.setInteger(QStringLiteral("OWN"),
                           own_.empty() ? 0 : static_cast<qint64>(own_.back()));
    FbCursor cursor = AttendedSQL.openCursor(transaction_);
    const bool recorded = cursor.fetch() && cursor.integer(0) > 0;
    cursor.close();
    return recorded;
}

} // namespace vorlen
