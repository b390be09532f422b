#pragma once

#include "eventlog/HistorySource.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace vorlen {

// The history data set: the rows of HISTORICO in a date window, newest first, fetched from the
// server as the list needs them, with one current row whose comment the operator can edit.
//
// Its rows come from the history's source. A comment edit stays pending on the current row until
// it is posted: before another row becomes current, before the next query and before the event
// log goes away. A posted comment reaches exactly the row it was typed on (by the row's
// RDB$DB_KEY) and is committed at once.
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

    explicit HistoryDataSet(HistorySource& source);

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

    // Posts a pending comment, then runs the query and fetches the first rows; the first row
    // becomes current. When the post fails, the error goes to the caller and no query runs; any
    // other failure leaves the set closed and empty and goes to the caller too.
    void open(const QDateTime& start, const QDateTime& end);
    // Empties the list; a pending comment is dropped.
    void close() noexcept;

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

signals:
    void currentRowChanged(int row);
    // Fetching further rows failed; the list keeps what it has.
    void fetchFailed(const QString& message);

private:
    QString storedComment(const HistoryRow& row) const;

    HistorySource& source_;
    std::vector<HistoryRow> rows_;
    bool open_ = false;
    QDateTime windowStart_;
    QDateTime windowEnd_;
    int current_ = -1;
    bool pending_ = false;
    QString pendingText_;
};

} // namespace vorlen
