#pragma once

#include "eventlog/EventLogConnection.h"
#include "firebird/FbStatement.h"
#include "firebird/FbTransaction.h"
#include "history/HistoryCursor.h"
#include "history/HistoryEvents.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace vorlen {

// The history's side of the server: a connection of its own with the long-lived history
// transaction, the query of a date window with its cursor, and the statement that stores a
// comment. Rows come from the server as they are asked for. It waits for the server like any
// client does, so it lives on the history's thread (HistoryThread), never on the window's; a call
// that the server leaves unanswered for the silence limit fails as a lost connection.
//
// "Transaction is not active" is the answer to every query while the connection never opened
// in this run (as it always was when the server was down at start-up), or why the connection was
// refused, when the server setting or the wire's security is at fault. A connection found gone
// is attached again and the operation run once more within the same call.
class HistorySource
{
public:
    // Attaches and starts the history transaction; a server that cannot be reached now is not
    // reported here: the first query tells.
    explicit HistorySource(const ConnectionSettings& settings);
    // Commits the history transaction; when even that fails, lets go without a word.
    ~HistorySource();

    HistorySource(const HistorySource&) = delete;
    HistorySource& operator=(const HistorySource&) = delete;

    // Commits the history transaction (what the previous query held on the server goes), starts
    // it again and runs the query for the rows whose DATA lies between start and end, both
    // included, newest first, with the desk that received each and who attended it where the log
    // knows; returns the first `count` of them. On failure nothing stays open.
    std::vector<HistoryRow> open(const QDateTime& start, const QDateTime& end, int count);
    // The next rows of the open query, at most `count`; fewer, or none, at its end. Throws when
    // they cannot come: the server's error, or incompleteListMessage() when the connection went
    // while rows were still to come.
    std::vector<HistoryRow> fetch(int count);
    // Whether rows of the open query are still to come (or were lost with the connection).
    bool hasMore() const noexcept { return cursor_.has_value() || cutShort_; }
    // Ends the open query; the rows not fetched are not wanted.
    void close() noexcept;

    // Stores the comment of the row, whose stored comment is row.comentario, and commits it at
    // once. Throws the server's error, or lostUpdateMessage() when no row took it (another
    // connection changed or removed the row meanwhile).
    void writeComment(const HistoryRow& row, const QByteArray& bytes);

    // Hands every event of the window to the sink, straight from the server in a snapshot of its
    // own, beside the open query, which stays as it is.
    void readEvents(const QDateTime& start, const QDateTime& end, HistoryEventSink& sink);

    const EventLogConnection& connection() const noexcept { return connection_; }

    struct State
    {
        bool attached;
        bool everAttached;
        bool transactionActive;
    };
    // Whether the connection is attached, whether it ever was, and whether the history
    // transaction is active.
    State state() const noexcept;

    // The text of the error when no row took a posted comment.
    static QString lostUpdateMessage();
    // The text of the error when the connection went before every row of the list was fetched.
    static QString incompleteListMessage();

private:
    // Throws "Transaction is not active" (or the refusal) when the connection never opened.
    void requireEverConnected() const;
    void releaseQuery() noexcept;
    void releaseHandles() noexcept;
    std::vector<HistoryRow> fetchRows(int count);
    // Lets go of a connection that the error says is gone, so that the next call attaches anew.
    void dropIfGone(const std::exception& error) noexcept;

    EventLogConnection connection_;
    FbTransaction Transaction;
    // Prepared with each query, in the form that the log can run (logKind_).
    std::unique_ptr<FbStatement> SelectSQL;
    FbStatement ModifySQL;
    std::optional<HistoryCursor> cursor_;
    // What the attached log holds beside HISTORICO, as far as the last query found out.
    HistoryLogKind logKind_ = HistoryLogKind::Central;
    // Rows were still to come when the connection went.
    bool cutShort_ = false;
};

} // namespace vorlen
