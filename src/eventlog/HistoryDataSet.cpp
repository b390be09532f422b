#include "HistoryDataSet.h"

#include "common/DateTimeText.h"
#include "common/Error.h"
#include "eventlog/DB.h"
#include "eventlog/Windows1252.h"
#include "firebird/FbError.h"

namespace vorlen {

namespace {

// RDB$DB_KEY comes along so that a comment reaches exactly the row it was typed on: the table has
// no key, and rows with equal values are common (two alarms of one zone within a second).
QString selectText()
{
    return QStringLiteral("select HISTORICO.*, RDB$DB_KEY as DB_KEY from HISTORICO\n"
                          "where DATA between :DATAINI and :DATAFIM\n"
                          "order by DATA desc");
}

// The old comment in the condition makes the update find no row when another connection
// changed the comment since it was read, instead of silently writing over that change.
QString modifyText()
{
    return QStringLiteral("update HISTORICO\n"
                          "set\n"
                          "  COMENTARIO = :COMENTARIO\n"
                          "where\n"
                          "  RDB$DB_KEY = :DB_KEY and\n"
                          "  COMENTARIO is not distinct from :OLD_COMENTARIO");
}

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

std::optional<QByteArray> optionalBytes(const FbCursor& cursor, unsigned column)
{
    if (cursor.isNull(column))
        return std::nullopt;
    return cursor.bytes(column);
}

QString latin1(const std::optional<QByteArray>& bytes)
{
    return bytes ? QString::fromLatin1(*bytes) : QString();
}

QString messageOf(const std::exception& error)
{
    if (const auto* ours = dynamic_cast<const Error*>(&error))
        return ours->message();
    return QString::fromLocal8Bit(error.what());
}

} // namespace

HistoryDataSet::HistoryDataSet(TDatabase& database)
    : database_(database), SelectSQL(database.DB, selectText()),
      ModifySQL(database.DB, modifyText())
{}

HistoryDataSet::~HistoryDataSet()
{
    releaseHandles();
}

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
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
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
    return !parent.isValid() && open_ && (cursor_.has_value() || cutShort_);
}

void HistoryDataSet::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent))
        return;
    if (cutShort_) {
        // Told when the list gets to the rows it lost, like any other failure to fetch them.
        cutShort_ = false;
        emit fetchFailed(incompleteListMessage());
        return;
    }
    std::vector<Row> more;
    try {
        more = fetchRows(fetchBatch);
    } catch (const std::exception& error) {
        // Called from the list's own painting and scrolling, where an exception has nowhere to
        // go: the list keeps what it has and the window reports it.
        fetchFailure(error);
        return;
    }
    if (more.empty())
        return;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(more.size()) - 1);
    for (Row& row : more)
        rows_.push_back(std::move(row));
    endInsertRows();
}

void HistoryDataSet::fetchFailure(const std::exception& error)
{
    releaseCursor();
    const auto* fbError = dynamic_cast<const FbError*>(&error);
    if ((fbError && fbError->isConnectionLost()) || !database_.DB.isAlive())
        database_.dropConnection();
    emit fetchFailed(messageOf(error));
}

std::vector<HistoryDataSet::Row> HistoryDataSet::fetchRows(int count)
{
    std::vector<Row> rows;
    if (!cursor_)
        return rows;
    rows.reserve(static_cast<std::size_t>(count));
    while (static_cast<int>(rows.size()) < count) {
        if (!cursor_->fetch()) {
            // Everything is here; the result set is of no further use.
            releaseCursor();
            break;
        }
        Row row;
        row.data = cursor_->timestamp(columns_.data);
        row.local = optionalBytes(*cursor_, columns_.local);
        row.mensagem = optionalBytes(*cursor_, columns_.mensagem);
        if (!cursor_->isNull(columns_.comentario))
            row.comentario = cursor_->blob(columns_.comentario);
        row.dbKey = cursor_->bytes(columns_.dbKey);
        rows.push_back(std::move(row));
    }
    return rows;
}

void HistoryDataSet::open(const QDateTime& start, const QDateTime& end)
{
    close();
    FbTransaction& transaction = database_.Transaction;
    std::vector<Row> first;
    try {
        // Both are prepared with every query, so that a statement the server refuses shows up
        // now and not with the operator's first comment.
        SelectSQL.prepare(transaction);
        ModifySQL.prepare(transaction);
        SelectSQL.setTimestamp(QStringLiteral("DATAINI"), start);
        SelectSQL.setTimestamp(QStringLiteral("DATAFIM"), end);
        cursor_.emplace(SelectSQL.openCursor(transaction));
        columns_ = Columns{cursor_->columnIndex(QStringLiteral("DATA")),
                           cursor_->columnIndex(QStringLiteral("LOCAL")),
                           cursor_->columnIndex(QStringLiteral("MENSAGEM")),
                           cursor_->columnIndex(QStringLiteral("COMENTARIO")),
                           cursor_->columnIndex(QStringLiteral("DB_KEY"))};
        first = fetchRows(fetchBatch);
    } catch (...) {
        releaseHandles();
        throw;
    }
    beginResetModel();
    rows_ = std::move(first);
    open_ = true;
    cutShort_ = false;
    windowStart_ = start;
    windowEnd_ = end;
    current_ = rows_.empty() ? -1 : 0;
    endResetModel();
    emit currentRowChanged(current_);
}

void HistoryDataSet::close() noexcept
{
    releaseHandles();
    const bool wasOpen = open_ || !rows_.empty();
    beginResetModel();
    rows_.clear();
    open_ = false;
    cutShort_ = false;
    current_ = -1;
    pending_ = false;
    pendingText_.clear();
    endResetModel();
    if (wasOpen)
        emit currentRowChanged(current_);
}

void HistoryDataSet::releaseCursor() noexcept
{
    cursor_.reset();
}

void HistoryDataSet::connectionLost() noexcept
{
    if (cursor_.has_value())
        cutShort_ = true;
    releaseHandles();
}

void HistoryDataSet::releaseHandles() noexcept
{
    releaseCursor();
    SelectSQL.release();
    ModifySQL.release();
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

QString HistoryDataSet::storedComment(const Row& row) const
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
    Row& row = rows_[static_cast<std::size_t>(current_)];
    const QByteArray bytes = commentToBytes(pendingText_);
    try {
        database_.withHistoryConnection([&] { writeComment(row, bytes); });
    } catch (const std::exception& error) {
        // A dead connection is let go, so that the next try attaches again.
        if (database_.isConnectionGone(error))
            database_.dropConnection();
        throw;
    }
    if (bytes.isEmpty())
        row.comentario.reset();
    else
        row.comentario = bytes;
    pending_ = false;
    pendingText_.clear();
    const QModelIndex cell = index(current_, COMENTARIO);
    emit dataChanged(cell, cell);
}

void HistoryDataSet::writeComment(const Row& row, const QByteArray& bytes)
{
    FbTransaction& transaction = database_.Transaction;
    if (!ModifySQL.isPrepared())
        ModifySQL.prepare(transaction);
    ModifySQL.clearParameters();
    // An empty comment is no comment at all.
    if (bytes.isEmpty())
        ModifySQL.setNull(QStringLiteral("COMENTARIO"));
    else
        ModifySQL.setBlob(QStringLiteral("COMENTARIO"), transaction, bytes);
    ModifySQL.setBytes(QStringLiteral("DB_KEY"), row.dbKey);
    if (row.comentario)
        ModifySQL.setBlob(QStringLiteral("OLD_COMENTARIO"), transaction, *row.comentario);
    else
        ModifySQL.setNull(QStringLiteral("OLD_COMENTARIO"));
    if (ModifySQL.execute(transaction) == 0)
        throw Error(lostUpdateMessage());
    // Permanent as soon as the list shows it, and no lock held on the row until the next
    // query: other connections see the comment and may comment the row themselves.
    transaction.commitRetaining();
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

QString HistoryDataSet::incompleteListMessage()
{
    return QStringLiteral("A conexão com o servidor foi perdida antes que a lista de eventos "
                          "estivesse completa. Clique em Atualizar para listar todos os eventos.");
}

QString HistoryDataSet::lostUpdateMessage()
{
    return QStringLiteral("O comentário não foi gravado: o evento foi alterado ou removido por "
                          "outra conexão. Tecle Esc no campo de comentários para descartar a "
                          "alteração.");
}

} // namespace vorlen
