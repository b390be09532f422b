#pragma once

#include "firebird/FbCursor.h"
#include "firebird/FbStatement.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace vorlen {

class TDatabase;

// The history data set: the rows of HISTORICO in a date window, newest first, fetched from the
// server as the list needs them, with one current row whose comment the operator can edit.
//
// It runs in the data module's history transaction. A comment edit stays pending on the current
// row until it is posted: before another row becomes current, before the next query and before
// the data module goes away. A posted comment reaches exactly the row it was typed on (by the
// row's RDB$DB_KEY) and is committed at once.
class HistoryDataSet : public QAbstractTableModel
{
    Q_OBJECT

public:
    // The fields, which are also the model's columns.
    enum Field
    {
        DATA,
        LOCAL,
        MENSAGEM,
        COMENTARIO,
        FieldCount
    };

    // Rows fetched from the server at a time.
    static constexpr int fetchBatch = 100;

    explicit HistoryDataSet(TDatabase& database);
    ~HistoryDataSet() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    bool isOpen() const noexcept { return open_; }
    // The date window of the open query, as it was asked for.
    const QDateTime& windowStart() const noexcept { return windowStart_; }
    const QDateTime& windowEnd() const noexcept { return windowEnd_; }

    // Runs the query in the data module's history transaction and fetches the first rows; the
    // first row becomes current. On failure the set stays closed. Only TDatabase::OpenHistory
    // calls this, after it has posted, closed and restarted the transaction.
    void open(const QDateTime& start, const QDateTime& end);
    // Empties the list; a pending comment is dropped.
    void close() noexcept;
    // The connection is gone: lets go of the cursor and the statements, keeps the rows and a
    // pending comment, and fetches no more. When rows were still waiting to be fetched, the list
    // is incomplete: the next fetchMore, when the list gets to them, says so through fetchFailed.
    void connectionLost() noexcept;
    void releaseHandles() noexcept;

    // -1 when the list is empty.
    int currentRow() const noexcept { return current_; }
    // Posts a pending comment first; when that fails, throws and the current row stays.
    void setCurrentRow(int row);

    // The current row's comment as the list shows it, a pending edit included.
    QString comment() const;
    // Edits the current row's comment. With no current row there is nothing to edit and nothing
    // changes; returns whether the edit was taken.
    bool setComment(const QString& text);
    bool isPending() const noexcept { return pending_; }
    // Writes a pending comment and commits it. Throws vorlen::Error when the server refuses it or
    // when no row took it (another connection changed or removed the row meanwhile); the comment
    // then stays pending.
    void post();
    // Drops a pending comment; the row shows its stored comment again.
    void cancel();

    // The text of the error when no row took a posted comment.
    static QString lostUpdateMessage();
    // The text of the error when the connection went before every row of the list was fetched.
    static QString incompleteListMessage();

signals:
    void currentRowChanged(int row);
    // Fetching further rows failed; the list keeps what it has.
    void fetchFailed(const QString& message);

private:
    struct Row
    {
        QDateTime data;
        std::optional<QByteArray> local;
        std::optional<QByteArray> mensagem;
        std::optional<QByteArray> comentario;
        QByteArray dbKey;
    };

    struct Columns
    {
        unsigned data, local, mensagem, comentario, dbKey;
    };

    std::vector<Row> fetchRows(int count);
    void writeComment(const Row& row, const QByteArray& bytes);
    void fetchFailure(const std::exception& error);
    QString storedComment(const Row& row) const;
    void releaseCursor() noexcept;

    TDatabase& database_;
    FbStatement SelectSQL;
    FbStatement ModifySQL;
    std::optional<FbCursor> cursor_;
    Columns columns_{};
    std::vector<Row> rows_;
    bool open_ = false;
    // Rows were still waiting to be fetched when the connection went.
    bool cutShort_ = false;
    QDateTime windowStart_;
    QDateTime windowEnd_;
    int current_ = -1;
    bool pending_ = false;
    QString pendingText_;
};

} // namespace vorlen
