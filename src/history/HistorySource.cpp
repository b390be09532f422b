#include "HistorySource.h"

#include "common/Error.h"

namespace vorlen {

namespace {

// The old comment in the condition makes the update find no row when another connection
// changed the comment since it was read, instead of silently writing over that change. A comment
// may be stored after the list it was typed on was replaced, in a later transaction, where a
// key could in principle belong to another row (one deleted by hand, and its place taken): the
// event's place and message have to match as well.
QString modifyText()
{
    return QStringLiteral("update HISTORICO\n"
                          "set\n"
                          "  COMENTARIO = :COMENTARIO\n"
                          "where\n"
                          "  RDB$DB_KEY = :DB_KEY and\n"
                          "  LOCAL is not distinct from :OLD_LOCAL and\n"
                          "  MENSAGEM is not distinct from :OLD_MENSAGEM and\n"
                          "  COMENTARIO is not distinct from :OLD_COMENTARIO");
}

void setOptionalBytes(FbStatement& statement, const QString& name,
                      const std::optional<QByteArray>& value)
{
    if (value)
        statement.setBytes(name, *value);
    else
        statement.setNull(name);
}

// Hands the events on as they come; the time the next sink takes with them is no silence of the
// server's.
class WatchedSink : public HistoryEventSink
{
public:
    WatchedSink(HistoryEventSink& next, FbSilenceWatch& watch) : next_(next), watch_(watch) {}

    void begin(qint64 count) override
    {
        watch_.pause();
        next_.begin(count);
        watch_.resume();
    }

    bool take(const HistoryEvent& event) override
    {
        watch_.pause();
        const bool more = next_.take(event);
        watch_.resume();
        return more;
    }

private:
    HistoryEventSink& next_;
    FbSilenceWatch& watch_;
};

} // namespace

HistorySource::HistorySource(const ConnectionSettings& settings)
    : connection_(settings, {.attached =
                                 [this] {
                                     // The log may have been set up anew meanwhile.
                                     logKind_ = HistoryLogKind::Central;
                                     Transaction.start();
                                 },
                             .releasing =
                                 [this] {
                                     releaseHandles();
                                 }}),
      Transaction(connection_.attachment()), ModifySQL(connection_.attachment(), modifyText())
{
    try {
        connection_.attach();
    } catch (...) {
        // The first query tells the operator; the event log's writer tells the administrator.
    }
}

HistorySource::~HistorySource()
{
    try {
        connection_.watched([this] {
            releaseQuery();
            if (Transaction.isActive())
                Transaction.commit();
        });
    } catch (...) {
        // Rolled back below; nobody is left to tell.
    }
    connection_.drop();
}

void HistorySource::requireEverConnected() const
{
    // As it always was when the server was down at start-up: the start-up ends with this. A
    // connection refused for good says why instead: only the administrator can mend it.
    if (!connection_.wasEverAttached())
        throw Error(connection_.refusal().isEmpty() ? QStringLiteral("Transaction is not active")
                                                    : connection_.refusal(),
                    connection_.settings().unreadableSettings);
}

void HistorySource::dropIfGone(const std::exception& error) noexcept
{
    if (connection_.isAttached() && connection_.isGone(error))
        connection_.drop();
}

std::vector<HistoryRow> HistorySource::open(const QDateTime& start, const QDateTime& end, int count)
{
    releaseQuery();
    requireEverConnected();
    std::vector<HistoryRow> first;
    try {
        connection_.run([&] {
            // Ending the transaction now releases what the previous query held on the server.
            if (Transaction.isActive())
                Transaction.commit();
            Transaction.start();
            try {
                // Both are prepared with every query, so that a statement the server refuses
                // shows up now and not with the operator's first comment.
                SelectSQL = prepareHistorySelect(connection_.attachment(), Transaction, logKind_);
                ModifySQL.prepare(Transaction);
                SelectSQL->setTimestamp(QStringLiteral("DATAINI"), start);
                SelectSQL->setTimestamp(QStringLiteral("DATAFIM"), end);
                cursor_.emplace(*SelectSQL, Transaction);
                first = fetchRows(count);
            } catch (...) {
                releaseQuery();
                throw;
            }
        });
    } catch (const std::exception& error) {
        releaseQuery();
        dropIfGone(error);
        throw;
    }
    cutShort_ = false;
    return first;
}

std::vector<HistoryRow> HistorySource::fetch(int count)
{
    if (cutShort_) {
        // Told when the list gets to the rows it lost, like any other failure to fetch them.
        cutShort_ = false;
        throw Error(incompleteListMessage());
    }
    try {
        std::vector<HistoryRow> rows;
        connection_.watched([&] { rows = fetchRows(count); });
        return rows;
    } catch (const std::exception& error) {
        cursor_.reset();
        dropIfGone(error);
        // The rows that did not come are not "cut short": this failure is the one told.
        cutShort_ = false;
        throw;
    }
}

std::vector<HistoryRow> HistorySource::fetchRows(int count)
{
    std::vector<HistoryRow> rows;
    if (!cursor_)
        return rows;
    rows.reserve(static_cast<std::size_t>(count));
    while (static_cast<int>(rows.size()) < count) {
        std::optional<HistoryRow> row = cursor_->next();
        if (!row) {
            // Everything is here; the result set is of no further use.
            cursor_.reset();
            break;
        }
        rows.push_back(std::move(*row));
    }
    return rows;
}

void HistorySource::close() noexcept
{
    releaseQuery();
}

void HistorySource::releaseQuery() noexcept
{
    cursor_.reset();
    cutShort_ = false;
    SelectSQL.reset();
    ModifySQL.release();
}

void HistorySource::releaseHandles() noexcept
{
    // The rows fetched so far stay on the list; those still to come are lost with the
    // connection, which the list says when it gets to them.
    if (cursor_.has_value())
        cutShort_ = true;
    cursor_.reset();
    if (SelectSQL)
        SelectSQL->release();
    ModifySQL.release();
    Transaction.release();
}

void HistorySource::writeComment(const HistoryRow& row, const QByteArray& bytes)
{
    requireEverConnected();
    try {
        connection_.run([&] {
            if (!Transaction.isActive())
                Transaction.start();
            if (!ModifySQL.isPrepared())
                ModifySQL.prepare(Transaction);
            ModifySQL.clearParameters();
            // An empty comment is no comment at all.
            if (bytes.isEmpty())
                ModifySQL.setNull(QStringLiteral("COMENTARIO"));
            else
                ModifySQL.setBlob(QStringLiteral("COMENTARIO"), Transaction, bytes);
            ModifySQL.setBytes(QStringLiteral("DB_KEY"), row.dbKey);
            setOptionalBytes(ModifySQL, QStringLiteral("OLD_LOCAL"), row.local);
            setOptionalBytes(ModifySQL, QStringLiteral("OLD_MENSAGEM"), row.mensagem);
            if (row.comentario)
                ModifySQL.setBlob(QStringLiteral("OLD_COMENTARIO"), Transaction, *row.comentario);
            else
                ModifySQL.setNull(QStringLiteral("OLD_COMENTARIO"));
            if (ModifySQL.execute(Transaction) == 0)
                throw Error(lostUpdateMessage());
            // Permanent as soon as the list shows it, and no lock held on the row until the next
            // query: other connections see the comment and may comment the row themselves.
            Transaction.commitRetaining();
        });
    } catch (const std::exception& error) {
        dropIfGone(error);
        throw;
    }
}

void HistorySource::readEvents(const QDateTime& start, const QDateTime& end, HistoryEventSink& sink)
{
    requireEverConnected();
    try {
        connection_.attach();
        connection_.watched([&](FbSilenceWatch& watch) {
            WatchedSink watched(sink, watch);
            readHistoryEvents(connection_.attachment(), start, end, watched);
        });
    } catch (const std::exception& error) {
        dropIfGone(error);
        throw;
    }
}

HistorySource::State HistorySource::state() const noexcept
{
    return {connection_.isAttached(), connection_.wasEverAttached(), Transaction.isActive()};
}

QString HistorySource::incompleteListMessage()
{
    return QStringLiteral("A conexão com o servidor foi perdida antes que a lista de eventos "
                          "estivesse completa. Clique em Atualizar para listar todos os eventos.");
}

QString HistorySource::lostUpdateMessage()
{
    return QStringLiteral("O comentário não foi gravado: o evento foi alterado ou removido por "
                          "outra conexão. Tecle Esc no campo de comentários para descartar a "
                          "alteração.");
}

} // namespace vorlen
