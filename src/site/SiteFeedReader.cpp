#include "SiteFeedReader.h"

#include "common/Clock.h"
#include "common/Diagnostics.h"
#include "common/Error.h"
#include "firebird/FbCursor.h"
#include "firebird/FbError.h"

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

constexpr qint64 alarmKind = 1;
// A jump in the numbers larger than this is no transaction still under way but a restarted
// identity or a bulk load: its gap is not read again.
constexpr qint64 largestGap = 10000;

// The log lacks what the feed reads: a desk's own log, or one set up before the feed.
class NoFeedError : public Error
{
public:
    using Error::Error;
};

} // namespace

SiteFeedReader::SiteFeedReader(const ConnectionSettings& settings, quint64 ownJournal,
                               std::chrono::minutes missedWindow, Handlers handlers)
    : settings_(settings), ownJournal_(ownJournal), missedWindow_(missedWindow),
      handlers_(std::move(handlers)), connection_(settings, {.attached = {},
                                                             .releasing =
                                                                 [this] {
                                                                     releaseHandles();
                                                                 }}),
      transaction_(connection_.attachment()),
      NewEntriesSQL(connection_.attachment(),
                    entryColumns() + QStringLiteral("where e.ID > :LAST order by e.ID")),
      GapSQL(connection_.attachment(),
             entryColumns() + QStringLiteral("where e.ID between :FIRST and :UPTO order by e.ID")),
      MissedSQL(connection_.attachment(),
                entryColumns() +
                    QStringLiteral("where e.TIPO = 1 and e.RECEBIDO >= :SINCE and e.ID <= :UPTO\n"
                                   "  and e.DIARIO <> :OWN\n"
                                   "  and not exists (select 1 from ATENDIMENTOS a\n"
                                   "    where a.DIARIO = e.DIARIO and a.SEQUENCIA = e.SEQUENCIA)\n"
                                   "order by e.ID")),
      LastIdsSQL(connection_.attachment(),
                 QStringLiteral("select (select max(ID) from ENTRADAS),\n"
                                "       (select max(ID) from ATENDIMENTOS)\n"
                                "from RDB$DATABASE")),
      NewAttendancesSQL(connection_.attachment(),
                        QStringLiteral("select ID, DIARIO, SEQUENCIA, MESA, ATENDIDO\n"
                                       "from ATENDIMENTOS where ID > :LAST order by ID")),
      AttendSQL(connection_.attachment(),
                QStringLiteral("insert into ATENDIMENTOS (DIARIO, SEQUENCIA, MESA, ATENDIDO)\n"
                               "values (:DIARIO, :SEQUENCIA, :MESA, :ATENDIDO)"))
{}

SiteFeedReader::~SiteFeedReader()
{
    connection_.drop();
}

void SiteFeedReader::releaseHandles() noexcept
{
    // The events go first: their connection hangs on the attachment.
    events_.reset();
    NewEntriesSQL.release();
    GapSQL.release();
    MissedSQL.release();
    LastIdsSQL.release();
    NewAttendancesSQL.release();
    AttendSQL.release();
    transaction_.release();
    prepared_ = false;
}

void SiteFeedReader::attend(const std::vector<EntryIdentity>& entries, const QDateTime& when)
{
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

void SiteFeedReader::prepare()
{
    if (prepared_)
        return;
    try {
        for (FbStatement* statement :
             {&NewEntriesSQL, &GapSQL, &MissedSQL, &LastIdsSQL, &NewAttendancesSQL, &AttendSQL})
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

void SiteFeedReader::connectAndRead()
{
    transaction_.start();
    prepare();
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
    if (!started_) {
        FbCursor last = LastIdsSQL.openCursor(transaction_);
        if (last.fetch()) {
            lastEntry_ = last.isNull(0) ? 0 : last.integer(0);
            lastAttendance_ = last.isNull(1) ? 0 : last.integer(1);
        }
        last.close();
        MissedSQL.clearParameters();
        MissedSQL.setTimestamp(QStringLiteral("SINCE"),
                               Clock::now().addSecs(-60 * missedWindow_.count()));
        MissedSQL.setInteger(QStringLiteral("UPTO"), lastEntry_);
        MissedSQL.setInteger(QStringLiteral("OWN"), static_cast<qint64>(ownJournal_));
        std::vector<SiteAlarm> alarms;
        FbCursor missed = MissedSQL.openCursor(transaction_);
        while (missed.fetch())
            noteEntry(missed, true, alarms);
        missed.close();
        started_ = true;
        catchUp_ = false;
        if (!alarms.empty() && handlers_.alarms)
            handlers_.alarms(alarms);
    } else {
        readEntries(catchUp_);
        readGaps();
        readAttendances();
    }
    recordAttendances();
    transaction_.commit();
    waitingAttendances_.clear();
    catchUp_ = false;
}

void SiteFeedReader::readEntries(bool catchingUp)
{
    NewEntriesSQL.clearParameters();
    NewEntriesSQL.setInteger(QStringLiteral("LAST"), lastEntry_);
    std::vector<SiteAlarm> alarms;
    FbCursor cursor = NewEntriesSQL.openCursor(transaction_);
    while (cursor.fetch()) {
        const qint64 id = cursor.integer(Id);
        if (id > lastEntry_ + 1 && id - lastEntry_ <= largestGap) {
            const QDateTime now = Clock::now();
            for (qint64 missing = lastEntry_ + 1; missing < id; ++missing)
                gaps_.emplace(missing, now);
        }
        lastEntry_ = std::max(lastEntry_, id);
        noteEntry(cursor, catchingUp, alarms);
    }
    cursor.close();
    if (!alarms.empty() && handlers_.alarms)
        handlers_.alarms(alarms);
}

void SiteFeedReader::readGaps()
{
    const QDateTime oldest = Clock::now().addSecs(
        -std::chrono::duration_cast<std::chrono::seconds>(gapLifetime).count());
    std::erase_if(gaps_, [&](const auto& gap) { return gap.second < oldest; });
    std::vector<SiteAlarm> alarms;
    // One query for each run of consecutive numbers.
    auto gap = gaps_.begin();
    while (gap != gaps_.end()) {
        const qint64 first = gap->first;
        qint64 upto = first;
        while (std::next(gap) != gaps_.end() && std::next(gap)->first == upto + 1) {
            ++gap;
            ++upto;
        }
        ++gap;
        GapSQL.clearParameters();
        GapSQL.setInteger(QStringLiteral("FIRST"), first);
        GapSQL.setInteger(QStringLiteral("UPTO"), upto);
        FbCursor cursor = GapSQL.openCursor(transaction_);
        while (cursor.fetch()) {
            gaps_.erase(cursor.integer(Id));
            noteEntry(cursor, false, alarms);
        }
        cursor.close();
    }
    if (!alarms.empty() && handlers_.alarms)
        handlers_.alarms(alarms);
}

void SiteFeedReader::noteEntry(FbCursor& cursor, bool catchingUp, std::vector<SiteAlarm>& alarms)
{
    if (cursor.integer(Tipo) != alarmKind ||
        static_cast<quint64>(cursor.integer(Diario)) == ownJournal_)
        return;
    SiteAlarm alarm;
    alarm.id = cursor.integer(Id);
    alarm.received = cursor.timestamp(Recebido);
    // A desk that could not hear shows, of what it missed, the alarms of the last minutes that
    // nobody has attended.
    if (catchingUp && (cursor.integer(Attendances) > 0 ||
                       alarm.received < Clock::now().addSecs(-60 * missedWindow_.count())))
        return;
    if (!handedOver_.insert(alarm.id).second)
        return;
    alarm.entry = {static_cast<quint64>(cursor.integer(Diario)),
                   static_cast<quint64>(cursor.integer(Sequencia))};
    alarm.desk = cursor.text(Mesa).trimmed();
    alarm.local = cursor.bytes(Local);
    alarm.mensagem = cursor.bytes(Mensagem);
    alarms.push_back(std::move(alarm));
}

void SiteFeedReader::readAttendances()
{
    NewAttendancesSQL.clearParameters();
    NewAttendancesSQL.setInteger(QStringLiteral("LAST"), lastAttendance_);
    std::vector<SiteAttendance> attendances;
    FbCursor cursor = NewAttendancesSQL.openCursor(transaction_);
    while (cursor.fetch()) {
        lastAttendance_ = std::max(lastAttendance_, cursor.integer(0));
        attendances.push_back(
            {{static_cast<quint64>(cursor.integer(1)), static_cast<quint64>(cursor.integer(2))},
             cursor.text(3).trimmed(),
             cursor.timestamp(4)});
    }
    cursor.close();
    if (!attendances.empty() && handlers_.attendances)
        handlers_.attendances(attendances);
}

void SiteFeedReader::recordAttendances()
{
    const QByteArray desk =
        settings_.desk.toLatin1().left(AttendSQL.parameterLength(QStringLiteral("MESA")));
    for (const Waiting& waiting : waitingAttendances_) {
        AttendSQL.clearParameters();
        AttendSQL.setInteger(QStringLiteral("DIARIO"), static_cast<qint64>(waiting.entry.journal));
        AttendSQL.setInteger(QStringLiteral("SEQUENCIA"),
                             static_cast<qint64>(waiting.entry.sequence));
        AttendSQL.setBytes(QStringLiteral("MESA"), desk);
        AttendSQL.setTimestamp(QStringLiteral("ATENDIDO"), waiting.when);
        AttendSQL.execute(transaction_);
    }
}

} // namespace vorlen
