// Database figures for the benchmarks.
//
//   bench-eventlog insert DATABASE COUNT
//       The floor of the burst figure: COUNT single-row insert-and-commit transactions straight
//       through the Firebird client library into HISTORICO of DATABASE ("127.0.0.1/PORT:ALIAS")
//       with the account of the program's settings (scripts/bench.py points them at the tests'
//       event log); then COUNT entries through the program's log writer on the same path, each
//       appended to a journal and written at once.
//   bench-eventlog history ROWS RUNS
//       HISTORICO with ROWS rows over two years in a scratch database; OpenHistory of a seven-day
//       window and of the whole range, to the first batch of rows, without and with the
//       descending index on DATA, and the same query in isql-fb with "first 100".
//   bench-eventlog export ROWS RUNS
//       The same table with its index; the history's CSV export of all of it (EventHistory::
//       ReadEvents into the CSV writer) against isql-fb writing the same rows, blobs included,
//       to a file. Medians of RUNS runs, the resident memory before the export and the peaks.
//   bench-eventlog burst-rows LOCATION COUNT START_WALL_US
//       Watches the program's event log (of its settings, as above) until COUNT rows of LOCATION
//       are there (or nothing more comes for 5 s), then checks they were stored in the order sent.
//   bench-eventlog check-rows LOCATION SENT_FILE
//       Holds the rows of LOCATION in the program's event log against the alarms of SENT_FILE
//       (lines "SEQ SENT_WALL_US ACKED", as bench-button crash and paced print them): each
//       ACKed alarm's row there exactly once, in the order sent, with DATA its time of receipt.
//   bench-eventlog entries LOCATION
//       How the rows of LOCATION stand in the program's event log, for alarms whose texts cannot
//       tell them apart: "historico H entradas E identities I twice T linked L", the rows of
//       HISTORICO, the rows of ENTRADAS, the distinct identities (journal, number) among them,
//       the identities found more than once, and the rows of ENTRADAS whose key is a row of
//       HISTORICO of LOCATION.
//   bench-eventlog journal FILE
//       What a copy of the program's journal holds: "unlogged N unshown M".
//   bench-eventlog central ROWS_PER_DESK RUNS
//       A central event log: 1, 4 and 16 desks at once, each a log writer of its own in a thread
//       of its own, log ROWS_PER_DESK entries each into one scratch HISTORICO. The desks sit in
//       a network namespace of their own and reach the server through a veth address (so their
//       connections are encrypted and SRP-authenticated, as off the machine); a single desk on
//       the server's own loopback is the reference. Medians of RUNS runs of rows per second,
//       and whether every row was kept.
//   bench-eventlog central-history ROWS RUNS
//       ROWS rows from 16 desks over two years with the descending index on DATA; OpenHistory
//       of a seven-day window and of the whole range, to the first batch of rows, from a desk
//       across the link and from the server's own machine.
//   bench-eventlog scratch SETTINGS_FILE
//       A scratch database with HISTORICO, and SETTINGS_FILE (vorlen.conf) pointing the program
//       at it; prints "ready", then "rows N program M" (all rows, and the program's own entries)
//       for every line read on standard input. Drops the database at the end of the input.
#include "common/Error.h"
#include "eventlog/DB.h"
#include "eventlog/JournalWriter.h"
#include "firebird/FbCursor.h"
#include "history/EventHistory.h"
#include "history/HistoryCsv.h"
#include "journal/Journal.h"
#include "support/PanicButtonHost.h"
#include "support/ScratchDatabase.h"
#include "support/ServerRelay.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QTextStream>
#include <algorithm>
#include <barrier>
#include <chrono>
#include <climits>
#include <cstdio>
#include <firebird/Interface.h>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace vorlen;
using Clock = std::chrono::steady_clock;

namespace {

// The event log's writer and its history, wired as the program wires them.
struct LogAndHistory
{
    LogAndHistory(const ConnectionSettings& settings, Journal& journal)
        : database(settings, journal), events(settings, [this] {
              database.writer().waitUntilWritten(
                  std::chrono::seconds(ConnectionSettings::connectTimeoutSeconds + 2));
          })
    {}

    HistoryDataSet& history() noexcept { return events.history(); }
    HistorySource::State historyState() { return events.historyState(); }
    void OpenHistory(const QDateTime& start, const QDateTime& end)
    {
        events.OpenHistory(start, end);
    }

    TDatabase database;
    EventHistory events;
};

double millis(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// The raw client library, no layer of ours in between.
double insertFloor(const QString& connection, const ConnectionSettings& account, int count)
{
    Firebird::IMaster* master = Firebird::fb_get_master_interface();
    Firebird::ThrowStatusWrapper status(master->getStatus());
    Firebird::IXpbBuilder* dpb =
        master->getUtilInterface()->getXpbBuilder(&status, Firebird::IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&status, isc_dpb_user_name, account.userName.toUtf8().constData());
    dpb->insertString(&status, isc_dpb_password, account.password.toUtf8().constData());
    Firebird::IAttachment* attachment = master->getDispatcher()->attachDatabase(
        &status, connection.toUtf8().constData(), dpb->getBufferLength(&status),
        dpb->getBuffer(&status));
    Firebird::ITransaction* transaction = attachment->startTransaction(&status, 0, nullptr);
    Firebird::IStatement* statement =
        attachment->prepare(&status, transaction, 0,
                            "insert into HISTORICO (DATA, LOCAL, MENSAGEM) "
                            "values (current_timestamp, 'Floor', 'insert and commit')",
                            3, 0);
    transaction->commit(&status);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        transaction = attachment->startTransaction(&status, 0, nullptr);
        statement->execute(&status, transaction, nullptr, nullptr, nullptr, nullptr);
        transaction->commit(&status);
    }
    const double elapsed = millis(start, Clock::now());
    statement->free(&status);
    attachment->detach(&status);
    dpb->dispose();
    status.dispose();
    return count / (elapsed / 1000.0);
}

int insertBench(const QString& connection, int count)
{
    // The program's own table on the program's own account: the floor writes where the
    // program writes.
    ConnectionSettings settings = ConnectionSettings::fromInstallation();
    settings.database = connection;
    const double floorRate = insertFloor(settings.database, settings, count);

    std::vector<double> times;
    {
        Journal journal;
        JournalWriter writer(settings, journal);
        for (int i = 0; i < count; ++i) {
            const auto start = Clock::now();
            journal.appendProgramEntry(QDateTime::currentDateTime(), "Bench LogEvent", "one entry");
            writer.write();
            times.push_back(millis(start, Clock::now()));
        }
    }
    double total = 0;
    for (double t : times)
        total += t;
    std::printf("floor_per_s %.0f logevent_per_s %.0f logevent_p50_ms %.3f\n", floorRate,
                count / (total / 1000.0), median(times));
    return 0;
}

// isql-fb's own report of the server time for the query with "first 100".
double isqlFloor(const test::ScratchDatabase& scratch, const QString& start, const QString& end)
{
    const ConnectionSettings account = scratch.settings();
    QProcess isql;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ISC_USER"), account.userName);
    environment.insert(QStringLiteral("ISC_PASSWORD"), account.password);
    isql.setProcessEnvironment(environment);
    isql.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), scratch.connectionString()});
    isql.waitForStarted();
    const QString sql =
        QStringLiteral("set stats on;\nset list off;\n"
                       "select first 100 HISTORICO.*, RDB$DB_KEY as DB_KEY from HISTORICO "
                       "where DATA between '%1' and '%2' order by DATA desc;\nquit;\n")
            .arg(start, end);
    isql.write(sql.toUtf8());
    isql.closeWriteChannel();
    isql.waitForFinished(120000);
    const QString out = QString::fromUtf8(isql.readAllStandardOutput());
    const auto match =
        QRegularExpression(QStringLiteral("Elapsed time\\s*=\\s*([0-9.]+)")).match(out);
    return match.hasMatch() ? match.captured(1).toDouble() * 1000.0 : -1;
}

const QDateTime benchFirst(QDate(2025, 1, 1), QTime(0, 0));
const int benchSpan = 2 * 365 * 24 * 3600;

// The history benchmarks' table: ROWS rows filled on the server, evenly over two years, with
// comments on every 50th row.
void fillHistorico(const test::ScratchDatabase& scratch, int rows,
                   const QString& location = QStringLiteral("'Sala ' || mod(:i, 40)"))
{
    const auto fillStart = Clock::now();
    scratch.execute(
        {QStringLiteral("execute block as declare i integer = 0; begin "
                        "while (i < %1) do begin "
                        "insert into HISTORICO (DATA, LOCAL, MENSAGEM, COMENTARIO) values ("
                        "dateadd(%2 * :i / %1 second to timestamp '2025-01-01 00:00:00'), "
                        "%3, 'Alarme de teste numero ' || :i, "
                        "iif(mod(:i, 50) = 0, 'verificado', null)); "
                        "i = i + 1; end end")
             .arg(rows)
             .arg(benchSpan)
             .arg(location)});
    std::fprintf(stderr, "history: %d rows in %.1f s\n", rows,
                 millis(fillStart, Clock::now()) / 1000);
}

// Asks for the history query and runs the event loop until its rows are listed, as the window's
// thread does.
void openHistory(LogAndHistory& database, const QDateTime& start, const QDateTime& end)
{
    QEventLoop loop;
    QObject::connect(&database.history(), &HistoryDataSet::queryingChanged, &loop,
                     [&loop](bool querying) {
                         if (!querying)
                             loop.quit();
                     });
    database.OpenHistory(start, end);
    if (database.history().isQuerying())
        loop.exec();
}

// Reads the events into the sink on the history's thread and runs the event loop meanwhile, as
// the window's thread does during an export.
void readEvents(LogAndHistory& database, const QDateTime& start, const QDateTime& end,
                HistoryEventSink& sink)
{
    QEventLoop loop;
    std::optional<QString> failure;
    database.events.ReadEvents(start, end, std::shared_ptr<HistoryEventSink>(&sink, [](auto*) {}),
                               &loop, [&](const std::optional<QString>& answer) {
                                   failure = answer;
                                   loop.quit();
                               });
    loop.exec();
    if (failure)
        throw Error(*failure);
}

int historyBench(int rows, int runs)
{
    test::ScratchDatabase scratch({test::ScratchDatabase::historicoDefinition().at(0)});
    fillHistorico(scratch, rows);
    const QDateTime first = benchFirst;
    const QDateTime last = first.addSecs(benchSpan);
    const QDateTime weekStart = last.addDays(-7);
    auto iso = [](const QDateTime& t) {
        return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };

    for (const bool indexed : {false, true}) {
        if (indexed)
            scratch.execute({test::ScratchDatabase::historicoDefinition().at(1)});
        Journal journal;
        LogAndHistory database(scratch.settings(), journal);
        // Connected, with the start entry written: what the window's first query waits for.
        database.historyState();
        for (const auto& [name, start] :
             {std::pair{"week", weekStart}, std::pair{"all", first.addSecs(-1)}}) {
            std::vector<double> open, floor;
            for (int run = 0; run < runs; ++run) {
                const auto t0 = Clock::now();
                openHistory(database, start, last);
                open.push_back(millis(t0, Clock::now()));
                floor.push_back(isqlFloor(scratch, iso(start), iso(last)));
            }
            std::printf("history %s index %s rows_shown %d open_ms %.1f isql_ms %.1f\n", name,
                        indexed ? "yes" : "no", database.history().rowCount(), median(open),
                        median(floor));
            std::fflush(stdout);
        }
    }
    return 0;
}

// A site: the scratch database's server reached from a desk's namespace through a veth address.
struct Site
{
    test::ScratchDatabase& scratch;
    test::PanicButtonHost link;
    test::ServerRelay relay{link.receiverAddress(), 3050};

    explicit Site(test::ScratchDatabase& database) : scratch(database) {}

    ConnectionSettings desk() const
    {
        const ConnectionSettings account = scratch.settings();
        return ConnectionSettings::forServer(
            link.receiverAddress(), scratch.connectionString().section(QLatin1Char(':'), 1),
            account.userName, account.password);
    }
};

// Rows per second of `desks` desks logging `rows` entries each at once; every desk attaches
// first, then they all start together.
double desksRate(const test::ScratchDatabase& scratch, const ConnectionSettings& settings,
                 const QString& networkNamespace, int desks, int rows)
{
    const qint64 before = scratch.rowCount();
    std::barrier ready(desks + 1);
    std::barrier done(desks + 1);
    std::vector<std::thread> threads;
    for (int desk = 0; desk < desks; ++desk)
        threads.emplace_back([&, desk] {
            std::optional<test::InNamespace> inside;
            if (!networkNamespace.isEmpty())
                inside.emplace(networkNamespace);
            Journal journal;
            JournalWriter log(settings, journal);
            journal.appendProgramEntry(QDateTime::currentDateTime(), "SISTEMA",
                                       "Sistema inicializado");
            log.write();
            ready.arrive_and_wait();
            for (int i = 0; i < rows; ++i) {
                journal.appendProgramEntry(
                    QDateTime::currentDateTime(),
                    QStringLiteral("Mesa %1").arg(desk + 1).toLatin1(),
                    QStringLiteral("Alarme de teste numero %1").arg(i).toLatin1());
                log.write();
            }
            if (!log.isLogWritable() || journal.unloggedCount() != 0)
                std::fprintf(stderr, "central: desk %d: %s\n", desk + 1,
                             qPrintable(log.logFailure()));
            done.arrive_and_wait();
        });
    ready.arrive_and_wait();
    const auto start = Clock::now();
    done.arrive_and_wait();
    const double elapsed = millis(start, Clock::now());
    for (std::thread& thread : threads)
        thread.join();
    // Each desk's start entry and its rows, all of them.
    const qint64 kept = scratch.rowCount() - before;
    if (kept != static_cast<qint64>(desks) * (rows + 1))
        std::fprintf(stderr, "central: %d desks: %lld rows kept of %lld\n", desks,
                     static_cast<long long>(kept), static_cast<long long>(desks) * (rows + 1));
    return desks * rows / (elapsed / 1000.0);
}

int centralBench(int rows, int runs)
{
    test::ScratchDatabase scratch;
    Site site(scratch);
    std::vector<double> local;
    for (int run = 0; run < runs; ++run)
        local.push_back(desksRate(scratch, scratch.settings(), {}, 1, rows));
    std::printf("central desks 1 wire local rows_per_s %.0f\n", median(local));
    for (const int desks : {1, 4, 16}) {
        std::vector<double> rates;
        for (int run = 0; run < runs; ++run)
            rates.push_back(
                desksRate(scratch, site.desk(), site.link.networkNamespace(), desks, rows));
        std::printf("central desks %d wire encrypted rows_per_s %.0f\n", desks, median(rates));
        std::fflush(stdout);
    }
    const qint64 expected = static_cast<qint64>(runs) * (rows + 1) * (1 + 1 + 4 + 16);
    std::printf("central rows_kept %lld of %lld\n", static_cast<long long>(scratch.rowCount()),
                static_cast<long long>(expected));
    return scratch.rowCount() == expected ? 0 : 1;
}

int centralHistoryBench(int rows, int runs)
{
    test::ScratchDatabase scratch({test::ScratchDatabase::historicoDefinition().at(0)});
    fillHistorico(scratch, rows, QStringLiteral("'Mesa ' || (mod(:i, 16) + 1)"));
    scratch.execute({test::ScratchDatabase::historicoDefinition().at(1)});
    Site site(scratch);
    const QDateTime last = benchFirst.addSecs(benchSpan);
    for (const bool acrossTheLink : {true, false}) {
        std::optional<test::InNamespace> inside;
        if (acrossTheLink)
            inside.emplace(site.link.networkNamespace());
        Journal journal;
        LogAndHistory database(acrossTheLink ? site.desk() : scratch.settings(), journal);
        database.historyState();
        for (const auto& [name, start] :
             {std::pair{"week", last.addDays(-7)}, std::pair{"all", benchFirst.addSecs(-1)}}) {
            std::vector<double> open;
            for (int run = 0; run < runs; ++run) {
                const auto t0 = Clock::now();
                openHistory(database, start, last);
                open.push_back(millis(t0, Clock::now()));
            }
            std::printf("central-history %s wire %s rows_shown %d open_ms %.1f\n", name,
                        acrossTheLink ? "encrypted" : "local", database.history().rowCount(),
                        median(open));
            std::fflush(stdout);
        }
    }
    return 0;
}

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    const auto match = QRegularExpression(QStringLiteral("VmRSS:\\s*(\\d+)"))
                           .match(QString::fromLatin1(status.readAll()));
    return match.captured(1).toLong();
}

// The history's CSV export of the whole table against isql-fb writing the same rows (blobs
// included) to a file; times and peak memory.
int exportBench(int rows, int runs)
{
    test::ScratchDatabase scratch;
    fillHistorico(scratch, rows);
    const QDateTime start = benchFirst.addSecs(-1);
    const QDateTime end = benchFirst.addSecs(benchSpan);
    const QString folder = QDir::tempPath();
    const QString csv = folder + QStringLiteral("/vorlen-bench-export.csv");
    const QString isqlOut = folder + QStringLiteral("/vorlen-bench-isql.txt");

    std::vector<double> ours, floor;
    long before = 0;
    qint64 written = 0;
    {
        Journal journal;
        LogAndHistory database(scratch.settings(), journal);
        database.historyState();
        before = residentKb();
        for (int run = 0; run < runs; ++run) {
            const auto t0 = Clock::now();
            QSaveFile file(csv);
            file.open(QIODevice::WriteOnly);
            HistoryCsvWriter writer(file);
            readEvents(database, start, end, writer);
            file.commit();
            ours.push_back(millis(t0, Clock::now()));
            written = writer.written();
        }
    }
    rusage self{};
    getrusage(RUSAGE_SELF, &self);

    const ConnectionSettings account = scratch.settings();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ISC_USER"), account.userName);
    environment.insert(QStringLiteral("ISC_PASSWORD"), account.password);
    const QString sql = QStringLiteral("set list off;\nset blob all;\nset count off;\n"
                                       "select DATA, LOCAL, MENSAGEM, COMENTARIO from HISTORICO "
                                       "where DATA between '%1' and '%2' order by DATA desc;\n"
                                       "quit;\n")
                            .arg(start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                 end.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    for (int run = 0; run < runs; ++run) {
        QProcess isql;
        isql.setProcessEnvironment(environment);
        isql.setStandardOutputFile(isqlOut);
        const auto t0 = Clock::now();
        isql.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), scratch.connectionString()});
        isql.waitForStarted();
        isql.write(sql.toUtf8());
        isql.closeWriteChannel();
        isql.waitForFinished(600000);
        floor.push_back(millis(t0, Clock::now()));
    }
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("export rows %lld export_ms %.0f isql_ms %.0f rss_before_kb %ld peak_kb %ld "
                "isql_peak_kb %ld csv_mb %.1f isql_mb %.1f\n",
                static_cast<long long>(written), median(ours), median(floor), before,
                self.ru_maxrss, children.ru_maxrss, QFileInfo(csv).size() / 1048576.0,
                QFileInfo(isqlOut).size() / 1048576.0);
    QFile::remove(csv);
    QFile::remove(isqlOut);
    return 0;
}

int burstRows(const QString& location, int count, long long startWall)
{
    const ConnectionSettings settings = ConnectionSettings::fromInstallation();
    FbAttachment attachment;
    attachment.attach(settings.database, settings.userName, settings.password);
    FbStatement countQuery(
        attachment, QStringLiteral("select count(*) from HISTORICO where LOCAL starting with :L"));
    long long seen = -1;
    long long lastChange = 0;
    auto nowWall = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const long long deadline = nowWall() + 180'000'000;
    while (nowWall() < deadline) {
        FbTransaction transaction(attachment);
        transaction.start();
        countQuery.prepare(transaction);
        countQuery.setText(QStringLiteral("L"), location);
        long long n = 0;
        {
            FbCursor cursor = countQuery.openCursor(transaction);
            if (cursor.fetch())
                n = cursor.integer(0);
        }
        transaction.commit();
        if (n != seen) {
            seen = n;
            lastChange = nowWall();
        }
        if (n >= count || (n > 0 && nowWall() - lastChange > 5'000'000) ||
            (n == 0 && nowWall() - startWall > 30'000'000))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    countQuery.release();

    // Storage order of a table that is only ever appended to is the order of the inserts.
    FbTransaction transaction(attachment);
    transaction.start();
    FbStatement rows(attachment,
                     QStringLiteral("select MENSAGEM from HISTORICO where LOCAL starting with :L"));
    rows.prepare(transaction);
    rows.setText(QStringLiteral("L"), location);
    int previous = -1;
    bool inOrder = true;
    {
        FbCursor cursor = rows.openCursor(transaction);
        while (cursor.fetch()) {
            const int number = cursor.text(0).section(QLatin1Char(' '), 1, 1).toInt();
            inOrder = inOrder && number > previous;
            previous = number;
        }
    }
    rows.release();
    transaction.commit();
    attachment.detach();
    std::printf("logged %lld in_order %s last_change_wall_us %lld\n", seen, inOrder ? "yes" : "no",
                lastChange);
    return 0;
}

struct SentAlarm
{
    long long sentWall = 0;
    bool acked = false;
};

// The rows of one location, in the order in which they were stored (HISTORICO is only ever
// appended to): the number of each ("seq N") and its DATA in microseconds since the epoch.
std::vector<std::pair<int, long long>> numberedRows(const QString& location)
{
    const ConnectionSettings settings = ConnectionSettings::fromInstallation();
    FbAttachment attachment;
    attachment.attach(settings.database, settings.userName, settings.password);
    FbTransaction transaction(attachment);
    transaction.start();
    FbStatement rows(
        attachment,
        QStringLiteral("select DATA, MENSAGEM from HISTORICO where LOCAL starting with :L"));
    rows.prepare(transaction);
    rows.setText(QStringLiteral("L"), location);
    std::vector<std::pair<int, long long>> result;
    {
        FbCursor cursor = rows.openCursor(transaction);
        while (cursor.fetch())
            result.emplace_back(cursor.text(1).section(QLatin1Char(' '), 1, 1).toInt(),
                                cursor.timestamp(0).toMSecsSinceEpoch() * 1000);
    }
    rows.release();
    transaction.commit();
    attachment.detach();
    return result;
}

int checkRows(const QString& location, const QString& sentFile)
{
    QFile file(sentFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw Error(QStringLiteral("cannot read ") + sentFile);
    std::map<int, SentAlarm> sent;
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        if (fields.size() == 3)
            sent[fields[0].toInt()] = {fields[1].toLongLong(), fields[2] == "1"};
    }
    std::map<int, int> seen;
    bool inOrder = true;
    int previous = -1;
    long long maxSkew = 0, minSkew = LLONG_MAX;
    for (const auto& [number, data] : numberedRows(location)) {
        ++seen[number];
        inOrder = inOrder && number > previous;
        previous = number;
        if (const auto it = sent.find(number); it != sent.end()) {
            maxSkew = std::max(maxSkew, data - it->second.sentWall);
            minSkew = std::min(minSkew, data - it->second.sentWall);
        }
    }
    int ackedCount = 0, once = 0, missing = 0, duplicated = 0, unackedLogged = 0;
    for (const auto& [number, alarm] : sent) {
        const int rows = seen.count(number) ? seen[number] : 0;
        if (alarm.acked) {
            ++ackedCount;
            once += rows == 1;
            missing += rows == 0;
        } else {
            unackedLogged += rows > 0;
        }
        duplicated += rows > 1;
    }
    // DATA is kept to the millisecond: a row may seem to precede its sending by up to 1 ms.
    std::printf("acked %d rows_once %d missing %d duplicated %d unacked_logged %d in_order %s "
                "data_minus_sent_ms %.1f..%.1f\n",
                ackedCount, once, missing, duplicated, unackedLogged, inOrder ? "yes" : "no",
                minSkew == LLONG_MAX ? -1.0 : minSkew / 1000.0, maxSkew / 1000.0);
    return 0;
}

int entries(const QString& location)
{
    const ConnectionSettings settings = ConnectionSettings::fromInstallation();
    FbAttachment attachment;
    attachment.attach(settings.database, settings.userName, settings.password);
    FbTransaction transaction(attachment);
    transaction.start();
    const auto count = [&](const QString& sql) {
        FbStatement statement(attachment, sql);
        statement.prepare(transaction);
        statement.setText(QStringLiteral("L"), location);
        long long n = -1;
        {
            FbCursor cursor = statement.openCursor(transaction);
            if (cursor.fetch())
                n = cursor.integer(0);
        }
        statement.release();
        return n;
    };
    const long long historico =
        count(QStringLiteral("select count(*) from HISTORICO where LOCAL starting with :L"));
    const long long entradas =
        count(QStringLiteral("select count(*) from ENTRADAS where LOCAL starting with :L"));
    const long long identities = count(
        QStringLiteral("select count(*) from (select distinct DIARIO, SEQUENCIA from ENTRADAS "
                       "where LOCAL starting with :L)"));
    const long long twice = count(QStringLiteral(
        "select count(*) from (select DIARIO, SEQUENCIA from ENTRADAS "
        "where LOCAL starting with :L group by DIARIO, SEQUENCIA having count(*) > 1)"));
    const long long linked = count(QStringLiteral(
        "select count(*) from ENTRADAS E join HISTORICO H on H.RDB$DB_KEY = E.HISTORICO "
        "where E.LOCAL starting with :L and H.LOCAL starting with :L"));
    transaction.commit();
    attachment.detach();
    std::printf("historico %lld entradas %lld identities %lld twice %lld linked %lld\n", historico,
                entradas, identities, twice, linked);
    return 0;
}

int journalContents(const QString& path)
{
    Journal journal(path);
    journal.open();
    std::printf("unlogged %zu unshown %zu\n", journal.unloggedCount(),
                journal.unshownAlarms().size());
    return 0;
}

int scratchLog(const QString& settingsFile)
{
    test::ScratchDatabase scratch;
    const ConnectionSettings account = scratch.settings();
    {
        QFile settings(settingsFile);
        if (!settings.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            throw Error(QStringLiteral("cannot write ") + settingsFile);
        settings.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The program puts "127.0.0.1:" in front of the database it is given.
        QTextStream(&settings) << "[General]\nuser_name=" << account.userName
                               << "\npassword=" << account.password << "\ndatabase="
                               << scratch.connectionString().section(QLatin1Char(':'), 1) << "\n";
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        qint64 program = 0;
        for (const test::ScratchDatabase::Row& row : scratch.historico())
            program += row.local && row.local->startsWith("SISTEMA");
        std::printf("rows %lld program %lld\n", static_cast<long long>(scratch.rowCount()),
                    static_cast<long long>(program));
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    try {
        if (args.size() == 4 && args[1] == QLatin1String("insert"))
            return insertBench(args[2], args[3].toInt());
        if (args.size() == 4 && args[1] == QLatin1String("history"))
            return historyBench(args[2].toInt(), args[3].toInt());
        if (args.size() == 4 && args[1] == QLatin1String("export"))
            return exportBench(args[2].toInt(), args[3].toInt());
        if (args.size() == 5 && args[1] == QLatin1String("burst-rows"))
            return burstRows(args[2], args[3].toInt(), args[4].toLongLong());
        if (args.size() == 4 && args[1] == QLatin1String("check-rows"))
            return checkRows(args[2], args[3]);
        if (args.size() == 3 && args[1] == QLatin1String("entries"))
            return entries(args[2]);
        if (args.size() == 3 && args[1] == QLatin1String("journal"))
            return journalContents(args[2]);
        if (args.size() == 4 && args[1] == QLatin1String("central"))
            return centralBench(args[2].toInt(), args[3].toInt());
        if (args.size() == 4 && args[1] == QLatin1String("central-history"))
            return centralHistoryBench(args[2].toInt(), args[3].toInt());
        if (args.size() == 3 && args[1] == QLatin1String("scratch"))
            return scratchLog(args[2]);
    } catch (const Error& error) {
        std::fprintf(stderr, "bench-eventlog: %s\n", qPrintable(error.message()));
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-eventlog: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: see the head of bench/EventLogBench.cpp\n");
    return 2;
}
