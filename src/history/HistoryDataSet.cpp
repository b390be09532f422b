#include "HistoryDataSet.h"

#include "common/DateTimeText.h"
#include "common/Error.h"
#include "common/Windows1252.h"
#include "history/HistoryThread.h"

namespace vorlen {

namespace {

// Comments keep Windows line breaks in the table, as the Windows receiver wrote them; the text
// box works with plain line feeds.
QString commentFromBytes(const QByteArray& bytes)
{
    QString text = windows1252::decode(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

QByteArray commentToBytes(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return windows1252::encode(text);
}

QString latin1(const std::optional<QByteArray>& bytes)
{
    return bytes ? QString::fromLatin1(*bytes) : QString();
}

} // namespace

HistoryDataSet::HistoryDataSet(HistoryThread& thread) : thread_(thread) {}

int HistoryDataSet::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int HistoryDataSet::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : FieldCount;
}

QVariant HistoryDataSet::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const HistoryRow& row = rows_[static_cast<std::size_t>(index.row())];
    const bool editing = isEdited(row);

    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (index.column()) {
        case DATA:
            if (role == Qt::EditRole)
                return row.data;
            return row.data.isValid() ? DateTimeText(row.data) : QString();
        case LOCAL:
            return LocationText(latin1(row.local));
        case MESA:
            return row.mesa;
        case MENSAGEM:
            return latin1(row.mensagem);
        case COMENTARIO:
            return editing ? edit_->text : storedComment(row);
        }
        break;
    case Qt::TextAlignmentRole:
        return headerData(index.column(), Qt::Horizontal, role);
    }
    return {};
}

QVariant HistoryDataSet::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole) {
        switch (section) {
        case DATA:
            return QStringLiteral("Data");
        case LOCAL:
            return QStringLiteral("Local");
        case MESA:
            return QStringLiteral("Mesa");
        case MENSAGEM:
            return QStringLiteral("Mensagem");
        case COMENTARIO:
            return QStringLiteral("Comentário");
        }
    }
    if (role == Qt::TextAlignmentRole) {
        const Qt::Alignment horizontal =
            section == DATA || section == LOCAL ? Qt::AlignHCenter : Qt::AlignLeft;
        return QVariant::fromValue(horizontal | Qt::AlignVCenter);
    }
    return {};
}

Qt::ItemFlags HistoryDataSet::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

bool HistoryDataSet::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && open_ && more_;
}

void HistoryDataSet::fetchMore(const QModelIndex& parent)
{
    // While a query is under way its answer replaces the list, rows and all.
    if (!canFetchMore(parent) || fetching_ || querying_)
        return;
    if (interrupted_) {
        // Told when the list gets to the rows it lost, like any other failure to fetch them.
        interrupted_ = false;
        more_ = false;
        emit fetchFailed(interruptedListMessage());
        return;
    }
    fetching_ = true;
    const quint64 list = listId_;
    thread_.run(
        this,
        [onThread = onThread_, list](HistorySource& source) {
            FetchAnswer answer;
            answer.list = list;
            if (onThread->listed != list) {
                answer.failure = interruptedListMessage();
                return answer;
            }
            try {
                answer.rows = source.fetch(fetchBatch);
                answer.more = source.hasMore();
            } catch (const std::exception& error) {
                answer.failure = MessageOf(error);
                answer.more = source.hasMore();
            }
            return answer;
        },
        [this](FetchAnswer answer) { fetchAnswered(std::move(answer)); });
}

void HistoryDataSet::fetchAnswered(FetchAnswer answer)
{
    fetching_ = false;
    // The list it was asked for has been replaced.
    if (answer.list != listId_ || !open_)
        return;
    more_ = answer.more;
    if (answer.failure) {
        // Called from the list's own painting and scrolling, where nothing can be told at once:
        // the list keeps what it has and the window reports it.
        emit fetchFailed(*answer.failure);
        return;
    }
    if (!answer.rows.empty()) {
        const int first = rowCount();
        beginInsertRows({}, first, first + static_cast<int>(answer.rows.size()) - 1);
        for (HistoryRow& row : answer.rows)
            rows_.push_back(std::move(row));
        endInsertRows();
    }
    emit fetched();
}

void HistoryDataSet::open(const QDateTime& start, const QDateTime& end)
{
    const quint64 id = ++queries_;
    queryId_ = id;
    latestQuery_->store(id);
    // An answer held back for a comment is of an older query now.
    incoming_.reset();
    // A comment typed and not yet posted is not thrown away by a new query.
    if (edit_ && !posting_)
        sendPost();
    const quint64 after = postAhead();
    setQuerying(true);
    thread_.run(
        this,
        [onThread = onThread_, latest = latestQuery_, id, after, start,
         end](HistorySource& source) {
            QueryAnswer answer;
            answer.id = id;
            answer.start = start;
            answer.end = end;
            if ((after != 0 && onThread->failedPost == after) || latest->load() != id) {
                answer.stopped = true;
                return answer;
            }
            try {
                answer.rows = source.open(start, end, fetchBatch);
                answer.more = source.hasMore();
                onThread->listed = id;
            } catch (const std::exception& error) {
                onThread->listed = 0;
                answer.failure = MessageOf(error);
                answer.details = DetailsOf(error);
            }
            return answer;
        },
        [this](QueryAnswer answer) { queryAnswered(std::move(answer)); });
}

void HistoryDataSet::queryAnswered(QueryAnswer answer)
{
    // Asked for before a newer query: the newer one's answer is the one that counts.
    if (answer.id != queryId_)
        return;
    if (answer.stopped) {
        // The comment before it failed, and said so.
        setQuerying(false);
        return;
    }
    // A comment typed while the query was under way is stored before the list moves on.
    if (edit_ || posting_) {
        incoming_ = std::move(answer);
        if (!posting_)
            sendPost();
        return;
    }
    apply(std::move(answer));
}

void HistoryDataSet::apply(QueryAnswer answer)
{
    setQuerying(false);
    if (answer.failure) {
        emptyList();
        emit failed(*answer.failure, answer.details);
        return;
    }
    beginResetModel();
    rows_ = std::move(answer.rows);
    open_ = true;
    listId_ = answer.id;
    more_ = answer.more;
    fetching_ = false;
    interrupted_ = false;
    windowStart_ = answer.start;
    windowEnd_ = answer.end;
    current_ = rows_.empty() ? -1 : 0;
    endResetModel();
    emit currentRowChanged(current_);
}

void HistoryDataSet::setQuerying(bool querying)
{
    if (querying_ == querying)
        return;
    querying_ = querying;
    emit queryingChanged(querying);
}

void HistoryDataSet::emptyList()
{
    const bool wasOpen = open_ || !rows_.empty();
    beginResetModel();
    rows_.clear();
    open_ = false;
    listId_ = 0;
    more_ = false;
    fetching_ = false;
    interrupted_ = false;
    current_ = -1;
    endResetModel();
    if (wasOpen)
        emit currentRowChanged(current_);
}

void HistoryDataSet::close() noexcept
{
    // Whatever is still to come belongs to no list any more.
    queryId_ = ++queries_;
    latestQuery_->store(queryId_);
    incoming_.reset();
    setQuerying(false);
    edit_.reset();
    thread_.run(
        this,
        [onThread = onThread_](HistorySource& source) {
            source.close();
            onThread->listed = 0;
            return 0;
        },
        [](int) {});
    emptyList();
}

int HistoryDataSet::rowOf(const QByteArray& dbKey) const
{
    for (std::size_t row = 0; row < rows_.size(); ++row)
        if (rows_[row].dbKey == dbKey)
            return static_cast<int>(row);
    return -1;
}

bool HistoryDataSet::isEdited(const HistoryRow& row) const
{
    return edit_ && edit_->row.dbKey == row.dbKey;
}

void HistoryDataSet::setCurrentRow(int row)
{
    if (row == current_)
        return;
    if (row < 0 || row >= rowCount())
        throw Error(QStringLiteral("No row %1 in the history").arg(row));
    if (edit_ && !posting_)
        sendPost();
    current_ = row;
    emit currentRowChanged(current_);
}

QString HistoryDataSet::storedComment(const HistoryRow& row) const
{
    return row.comentario ? commentFromBytes(*row.comentario) : QString();
}

QString HistoryDataSet::comment() const
{
    if (current_ < 0)
        return {};
    return data(index(current_, COMENTARIO)).toString();
}

bool HistoryDataSet::setComment(const QString& text)
{
    // With an empty list there is no row to attach a comment to; writing a new row with no
    // date, place or message would only leave a row that no date window ever shows.
    if (current_ < 0 || posting_)
        return false;
    const HistoryRow& row = rows_[static_cast<std::size_t>(current_)];
    // An edit waits on its own row only; another row's edit is posted before this one is current.
    if (edit_ && !isEdited(row))
        return false;
    if (!edit_ && text == storedComment(row))
        return true;
    if (edit_)
        edit_->text = text;
    else
        edit_ = Edit{row, text};
    const QModelIndex cell = index(current_, COMENTARIO);
    emit dataChanged(cell, cell);
    return true;
}

void HistoryDataSet::post()
{
    if (edit_ && !posting_)
        sendPost();
}

void HistoryDataSet::sendPost()
{
    const Edit edit = *edit_;
    const quint64 ticket = ++postTicket_;
    posting_ = true;
    emit postingChanged(true);
    thread_.run(
        this,
        [onThread = onThread_, ticket, row = edit.row,
         bytes = commentToBytes(edit.text)](HistorySource& source) -> std::optional<QString> {
            try {
                source.writeComment(row, bytes);
                return std::nullopt;
            } catch (const std::exception& error) {
                onThread->failedPost = ticket;
                onThread->postFailure = MessageOf(error);
                return onThread->postFailure;
            }
        },
        [this, edit](const std::optional<QString>& failure) { postAnswered(edit, failure); });
}

void HistoryDataSet::postAnswered(const Edit& edit, const std::optional<QString>& failure)
{
    posting_ = false;
    emit postingChanged(false);
    const int row = rowOf(edit.row.dbKey);
    if (!failure) {
        const QByteArray bytes = commentToBytes(edit.text);
        const auto store = [&bytes](HistoryRow& stored) {
            if (bytes.isEmpty())
                stored.comentario.reset();
            else
                stored.comentario = bytes;
        };
        if (row >= 0)
            store(rows_[static_cast<std::size_t>(row)]);
        // Rows read before the comment was stored show it too.
        if (incoming_)
            for (HistoryRow& held : incoming_->rows)
                if (held.dbKey == edit.row.dbKey)
                    store(held);
        if (edit_ && edit_->row.dbKey == edit.row.dbKey)
            edit_.reset();
        if (row >= 0) {
            const QModelIndex cell = index(row, COMENTARIO);
            emit dataChanged(cell, cell);
        }
        emit posted();
        if (incoming_) {
            QueryAnswer answer = std::move(*incoming_);
            incoming_.reset();
            apply(std::move(answer));
        }
        return;
    }
    // The comment stays pending, on its row, which becomes current again.
    if (row >= 0 && row != current_) {
        current_ = row;
        emit currentRowChanged(current_);
    }
    if (incoming_) {
        // A failed post stops the query: its rows are not listed. The source's cursor is now the
        // given-up query's, so the rows still to come of this list are lost.
        incoming_.reset();
        setQuerying(false);
        if (more_)
            interrupted_ = true;
    }
    emit failed(*failure, {});
}

void HistoryDataSet::cancel()
{
    if (!edit_ || posting_)
        return;
    const int row = rowOf(edit_->row.dbKey);
    edit_.reset();
    if (row >= 0) {
        const QModelIndex cell = index(row, COMENTARIO);
        emit dataChanged(cell, cell);
    }
}

void HistoryDataSet::afterComment(QObject* context,
                                  std::function<std::optional<QString>(HistorySource&)> work,
                                  std::function<void(const std::optional<QString>&)> done)
{
    thread_.run(
        context,
        [onThread = onThread_, after = postAhead(),
         work = std::move(work)](HistorySource& source) -> std::optional<QString> {
            if (after != 0 && onThread->failedPost == after)
                return onThread->postFailure;
            return work(source);
        },
        std::move(done));
}

QString HistoryDataSet::interruptedListMessage()
{
    return QStringLiteral("A lista de eventos não está completa: a consulta foi interrompida. "
                          "Clique em Atualizar para listar todos os eventos.");
}

} // namespace vorlen
