#include "HistoryDataSet.h"

#include "common/DateTimeText.h"
#include "common/Error.h"
#include "eventlog/Windows1252.h"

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

HistoryDataSet::HistoryDataSet(HistorySource& source) : source_(source) {}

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
    const bool editing = pending_ && index.row() == current_;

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
        case MENSAGEM:
            return latin1(row.mensagem);
        case COMENTARIO:
            return editing ? pendingText_ : storedComment(row);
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
    return !parent.isValid() && open_ && source_.hasMore();
}

void HistoryDataSet::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent))
        return;
    std::vector<HistoryRow> more;
    try {
        more = source_.fetch(fetchBatch);
    } catch (const std::exception& error) {
        // Called from the list's own painting and scrolling, where an exception has nowhere to
        // go: the list keeps what it has and the window reports it.
        emit fetchFailed(MessageOf(error));
        return;
    }
    if (more.empty())
        return;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(more.size()) - 1);
    for (HistoryRow& row : more)
        rows_.push_back(std::move(row));
    endInsertRows();
}

void HistoryDataSet::open(const QDateTime& start, const QDateTime& end)
{
    // A comment typed and not yet posted is not thrown away by a new query.
    post();
    close();
    std::vector<HistoryRow> first = source_.open(start, end, fetchBatch);
    beginResetModel();
    rows_ = std::move(first);
    open_ = true;
    windowStart_ = start;
    windowEnd_ = end;
    current_ = rows_.empty() ? -1 : 0;
    endResetModel();
    emit currentRowChanged(current_);
}

void HistoryDataSet::close() noexcept
{
    source_.close();
    const bool wasOpen = open_ || !rows_.empty();
    beginResetModel();
    rows_.clear();
    open_ = false;
    current_ = -1;
    pending_ = false;
    pendingText_.clear();
    endResetModel();
    if (wasOpen)
        emit currentRowChanged(current_);
}

void HistoryDataSet::setCurrentRow(int row)
{
    if (row == current_)
        return;
    if (row < 0 || row >= rowCount())
        throw Error(QStringLiteral("No row %1 in the history").arg(row));
    if (pending_)
        post();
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
    if (current_ < 0)
        return false;
    if (!pending_ && text == storedComment(rows_[static_cast<std::size_t>(current_)]))
        return true;
    pending_ = true;
    pendingText_ = text;
    const QModelIndex cell = index(current_, COMENTARIO);
    emit dataChanged(cell, cell);
    return true;
}

void HistoryDataSet::post()
{
    if (!pending_)
        return;
    HistoryRow& row = rows_[static_cast<std::size_t>(current_)];
    const QByteArray bytes = commentToBytes(pendingText_);
    source_.writeComment(row, bytes);
    if (bytes.isEmpty())
        row.comentario.reset();
    else
        row.comentario = bytes;
    pending_ = false;
    pendingText_.clear();
    const QModelIndex cell = index(current_, COMENTARIO);
    emit dataChanged(cell, cell);
}

void HistoryDataSet::cancel()
{
    if (!pending_)
        return;
    pending_ = false;
    pendingText_.clear();
    const QModelIndex cell = index(current_, COMENTARIO);
    emit dataChanged(cell, cell);
}

} // namespace vorlen
