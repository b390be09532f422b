#pragma once

#include "common/Clock.h"
#include "common/Error.h"
#include "eventlog/DB.h"
#include "firebird/FbStatement.h"
#include "firebird/FbTransaction.h"
#include "history/EventHistory.h"
#include "support/PinnedClock.h"
#include "support/ScratchDatabase.h"
#include "support/TextPrinting.h"
#include "support/Wait.h"

#include <QDateTime>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace vorlen::test {

struct EventRow
{
    QDateTime data;
    QString local;
    QString mensagem;
    std::optional<QByteArray> comentario = std::nullopt;
};

// Writes rows as another program would, from a connection of the test's own, and commits them.
inline void insertEvents(const ScratchDatabase& database, const std::vector<EventRow>& rows)
{
    const auto attachment = database.attach();
    FbTransaction transaction(*attachment);
    transaction.start();
    {
        FbStatement insert(
            *attachment, QStringLiteral("insert into HISTORICO (DATA, LOCAL, MENSAGEM, COMENTARIO)"
                                        " values (:DATA, :LOCAL, :MENSAGEM, :COMENTARIO)"));
        insert.prepare(transaction);
        for (const EventRow& row : rows) {
            insert.clearParameters();
            insert.setTimestamp(QStringLiteral("DATA"), row.data);
            insert.setText(QStringLiteral("LOCAL"), row.local);
            insert.setText(QStringLiteral("MENSAGEM"), row.mensagem);
            if (row.comentario)
                insert.setBlob(QStringLiteral("COMENTARIO"), transaction, *row.comentario);
            insert.execute(transaction);
        }
    }
    transaction.commit();
}

// Sets the comment of every row with this MENSAGEM from another connection, and commits.
inline void setCommentElsewhere(const ScratchDatabase& database, const QString& mensagem,
                                const QByteArray& comentario)
{
    const auto attachment = database.attach();
    FbTransaction transaction(*attachment);
    transaction.start();
    {
        FbStatement update(*attachment,
                           QStringLiteral("update HISTORICO set COMENTARIO = :COMENTARIO"
                                          " where MENSAGEM = :MENSAGEM"));
        update.prepare(transaction);
        update.setBlob(QStringLiteral("COMENTARIO"), transaction, comentario);
        update.setText(QStringLiteral("MENSAGEM"), mensagem);
        update.execute(transaction);
    }
    transaction.commit();
}

// The stored comments of the rows with this MENSAGEM, as another connection reads them (so only
// what is committed), in the order the rows were stored.
inline std::vector<std::optional<QByteArray>> commentsOf(const ScratchDatabase& database,
                                                         const QString& mensagem)
{
    std::vector<std::optional<QByteArray>> comments;
    for (const auto& row : database.historico()) {
        if (row.mensagem == mensagem.toLatin1())
            comments.push_back(row.comentario);
    }
    return comments;
}

// The history answers on the window's thread once the history's thread has done the work. These
// ask, wait for the answer (the events of the thread go on meanwhile) and throw its failure.
namespace history {

constexpr std::chrono::seconds patience{120};

// Runs `ask`, then waits until `answered` holds; throws the first failure the set told of.
template <typename Ask, typename Answered>
void answer(HistoryDataSet& set, Ask ask, Answered answered)
{
    std::optional<Error> failure;
    const QMetaObject::Connection connection = QObject::connect(
        &set, &HistoryDataSet::failed, [&failure](const QString& message, const QString& details) {
            if (!failure)
                failure.emplace(message, details);
        });
    ask();
    const bool came = waitUntil(answered, patience);
    QObject::disconnect(connection);
    if (!came)
        throw Error(QStringLiteral("the history did not answer"));
    if (failure)
        throw *failure;
}

} // namespace history

// The event log's writer and its history, wired as the program wires them: the history's first
// list holds the start entry that the writer writes first.
struct EventLogAndHistory
{
    EventLogAndHistory(const ConnectionSettings& settings, Journal& journal)
        : database(settings, journal), events(settings, [this] {
              database.writer().waitUntilWritten(
                  std::chrono::seconds(ConnectionSettings::connectTimeoutSeconds + 2));
          })
    {}

    operator EventHistory&() noexcept { return events; }

    void LogEvent(const QString& local, const QString& mensagem) noexcept
    {
        database.LogEvent(local, mensagem);
    }
    void writeJournal() noexcept { database.writeJournal(); }
    EventLogWriter& writer() noexcept { return database.writer(); }
    std::size_t waitingEntries() const { return database.waitingEntries(); }
    void OpenHistory(const QDateTime& start, const QDateTime& end)
    {
        events.OpenHistory(start, end);
    }
    HistoryDataSet& history() noexcept { return events.history(); }
    HistoryThread& historyThread() noexcept { return events.historyThread(); }
    HistorySource::State historyState() { return events.historyState(); }
    bool finishHistory(std::chrono::milliseconds timeout) { return events.finish(timeout); }

    TDatabase database;
    EventHistory events;
};

// Runs the query and waits until its rows are listed.
inline void openHistory(EventHistory& log, const QDateTime& start, const QDateTime& end)
{
    HistoryDataSet& set = log.history();
    history::answer(
        set, [&] { log.OpenHistory(start, end); }, [&] { return !set.isQuerying(); });
}

// Makes the row current and waits until the comment it left behind is stored.
inline void moveTo(HistoryDataSet& set, int row)
{
    history::answer(
        set, [&] { set.setCurrentRow(row); }, [&] { return !set.isPosting(); });
}

// Posts the pending comment and waits until it is stored.
inline void post(HistoryDataSet& set)
{
    history::answer(
        set, [&] { set.post(); }, [&] { return !set.isPosting(); });
}

// Asks for more rows and waits until they came, or fetchFailed told why not.
inline void fetchMore(HistoryDataSet& set)
{
    set.fetchMore({});
    if (!waitUntil([&] { return !set.isFetching(); }, history::patience))
        throw Error(QStringLiteral("the history did not answer"));
}

// Reads the events into the sink (on the history's thread) and waits until the reading is over.
inline void readEvents(EventHistory& log, const QDateTime& start, const QDateTime& end,
                       HistoryEventSink& sink)
{
    std::optional<std::optional<QString>> answer;
    QObject context;
    log.ReadEvents(start, end, std::shared_ptr<HistoryEventSink>(&sink, [](HistoryEventSink*) {}),
                   &context,
                   [&answer](const std::optional<QString>& failure) { answer = failure; });
    if (!waitUntil([&] { return answer.has_value(); }, history::patience))
        throw Error(QStringLiteral("the history did not answer"));
    if (*answer)
        throw Error(**answer);
}

} // namespace vorlen::test
