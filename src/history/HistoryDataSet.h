#pragma once

#include "history/HistorySource.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vorlen {

class HistoryThread;

// The history data set: the rows of HISTORICO in a date window, newest first, fetched from the
// server as the list needs them, with one current row whose comment the operator can edit.
//
// It lives on the window's thread and never waits there: queries, further rows and comments are
// asked of the history's thread, and their answers change the set when they come. While a query
// is under way the list shows the rows it had; a newer query replaces one under way, and an older
// answer never replaces a newer one.
//
// A comment edit stays pending on its row until it is posted: before another row becomes
// current, before the next query and before the event log goes away. It belongs to the row it
// was typed on, whatever happens to the list meanwhile: a posted comment reaches exactly that row
// (by the row's RDB$DB_KEY, its place and its message) and is committed at once. A comment typed
// while a query is under way is posted before the new rows replace the list.
class HistoryDataSet : public QAbstractTableModel
{
    Q_OBJECT

public:
    // The fields, which are also the model's columns.
    enum Field
    {
        DATA,
        LOCAL,
        // The desk that received the event and who attended it, where the log knows.
        MESA,
        MENSAGEM,
        COMENTARIO,
        FieldCount
    };

    // Rows fetched from the server at a time.
    static constexpr int fetchBatch = 100;

    explicit HistoryDataSet(HistoryThread& thread);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Whether rows of the listed window are still to come (or were lost on the way).
    bool canFetchMore(const QModelIndex& parent) const override;
    // Asks for the next rows; they are appended when they come (rowsInserted), a failure is told
    // through fetchFailed(). Asked again before they came, it is the same request.
    void fetchMore(const QModelIndex& parent) override;
    // Whether rows asked for have not come yet.
    bool isFetching() const noexcept { return fetching_; }

    bool isOpen() const noexcept { return open_; }
    // The date window of the listed query, as it was asked for.
    const QDateTime& windowStart() const noexcept { return windowStart_; }
    const QDateTime& windowEnd() const noexcept { return windowEnd_; }

    // Asks for the rows whose DATA lies between start and end, both included; returns at once.
    // A pending comment is posted first. When the rows come they replace the list and the first
    // becomes current; a failure is told through failed() and leaves the set closed and empty;
    // when the comment could not be stored, the query does not run and the list stays.
    void open(const QDateTime& start, const QDateTime& end);
    // Whether a query has not been answered yet.
    bool isQuerying() const noexcept { return querying_; }
    // Empties the list; a pending comment is dropped, and answers still to come are ignored.
    void close() noexcept;

    // -1 when the list is empty.
    int currentRow() const noexcept { return current_; }
    // Makes the row current at once; a pending comment of the row it leaves is posted. When that
    // fails, the commented row becomes current again and failed() tells why. Throws for a row
    // that is not in the list.
    void setCurrentRow(int row);

    // The current row's comment as the list shows it, a pending edit included.
    QString comment() const;
    // Edits the current row's comment. With no current row there is nothing to edit, and while a
    // comment is being stored it cannot change: nothing changes then. Returns whether the edit
    // was taken.
    bool setComment(const QString& text);
    bool isPending() const noexcept { return edit_.has_value(); }
    // Whether a comment is on its way to the server.
    bool isPosting() const noexcept { return posting_; }
    // Asks for a pending comment to be written and committed; returns at once. posted() tells
    // that it is stored, failed() why not (the server refused it, or no row took it because
    // another connection changed or removed the row meanwhile): it then stays pending.
    void post();
    // Drops a pending comment that is not on its way; the row shows its stored comment again.
    void cancel();

    // Runs `work` on the history's thread after everything asked before, once the comment posted
    // before it is stored; then `done` on the thread of `context` with work's failure (nothing
    // when it went well). When that comment could not be stored, work does not run and `done`
    // gets the comment's failure.
    void afterComment(QObject* context, std::function<std::optional<QString>(HistorySource&)> work,
                      std::function<void(const std::optional<QString>&)> done);

    // The text of the failure when rows were still to come to a list whose query was given up.
    static QString interruptedListMessage();

signals:
    void currentRowChanged(int row);
    // Further rows came (none, at the end), after they were appended.
    void fetched();
    // Fetching further rows failed; the list keeps what it has.
    void fetchFailed(const QString& message);
    // A query, or the storing of a comment, failed; details, where there are any, say why and
    // what mends it.
    void failed(const QString& message, const QString& details);
    // A posted comment is stored.
    void posted();
    void queryingChanged(bool querying);
    void postingChanged(bool posting);

private:
    struct Edit
    {
        // The row as it was when the edit began: which row it is, and its stored comment.
        HistoryRow row;
        QString text;
    };
    struct QueryAnswer
    {
        quint64 id = 0;
        QDateTime start;
        QDateTime end;
        // The query did not run: a newer one was asked, or the comment before it failed.
        bool stopped = false;
        std::optional<QString> failure;
        // Why, and what mends it, where the failure says.
        QString details;
        std::vector<HistoryRow> rows;
        bool more = false;
    };
    struct FetchAnswer
    {
        quint64 list = 0;
        std::optional<QString> failure;
        std::vector<HistoryRow> rows;
        bool more = false;
    };
    // What the history's thread knows of the set's requests; touched on that thread only.
    struct OnThread
    {
        // The query whose cursor the source holds.
        quint64 listed = 0;
        // The last comment post that failed, and why.
        quint64 failedPost = 0;
        QString postFailure;
    };

    QString storedComment(const HistoryRow& row) const;
    // The row of the list with this key; -1 when it is not listed.
    int rowOf(const QByteArray& dbKey) const;
    bool isEdited(const HistoryRow& row) const;
    void sendPost();
    // After a post, the next request depends on it: 0 when none is on its way.
    quint64 postAhead() const noexcept { return posting_ ? postTicket_ : 0; }
    void postAnswered(const Edit& edit, const std::optional<QString>& failure);
    void queryAnswered(QueryAnswer answer);
    void apply(QueryAnswer answer);
    void fetchAnswered(FetchAnswer answer);
    void setQuerying(bool querying);
    void emptyList();

    HistoryThread& thread_;
    std::shared_ptr<OnThread> onThread_ = std::make_shared<OnThread>();
    // The newest query asked; an older one that has not run yet does not run any more.
    std::shared_ptr<std::atomic<quint64>> latestQuery_ = std::make_shared<std::atomic<quint64>>(0);
    quint64 queries_ = 0;
    quint64 queryId_ = 0;
    bool querying_ = false;
    // The answer of the newest query, held while a comment typed meanwhile is posted.
    std::optional<QueryAnswer> incoming_;

    std::vector<HistoryRow> rows_;
    bool open_ = false;
    quint64 listId_ = 0;
    bool more_ = false;
    bool fetching_ = false;
    // The source's cursor no longer belongs to the listed rows.
    bool interrupted_ = false;
    QDateTime windowStart_;
    QDateTime windowEnd_;
    int current_ = -1;

    std::optional<Edit> edit_;
    bool posting_ = false;
    quint64 postTicket_ = 0;
};

} // namespace vorlen
