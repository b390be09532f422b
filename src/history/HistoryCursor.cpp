#include "HistoryCursor.h"

#include "firebird/FbError.h"
#include "firebird/FbStatement.h"
#include "site/AttendanceText.h"

#include <firebird/Interface.h>

namespace vorlen {

namespace {

// The entry of a row is found by the row's key, which a backup and restore renumbers: the time
// has to match as well, so that a key that now names another row finds nothing rather than
// another event's desk. RDB$DB_KEY comes along so that a comment reaches exactly the row it was
// typed on: HISTORICO has no key, and rows with equal values are common (two alarms of one zone
// within a second).
QString selectText(HistoryLogKind kind)
{
    if (kind == HistoryLogKind::Plain)
        return QStringLiteral("select H.*, H.RDB$DB_KEY as DB_KEY from HISTORICO H\n"
                              "where H.DATA between :DATAINI and :DATAFIM\n"
                              "order by H.DATA desc");
    return QStringLiteral(
        "select H.*, H.RDB$DB_KEY as DB_KEY, E.MESA as RECEBIDO_POR,\n"
        "    A.MESA as ATENDIDO_POR, A.ATENDIDO as ATENDIDO_EM\n"
        "from HISTORICO H\n"
        "left join ENTRADAS E on E.HISTORICO = H.RDB$DB_KEY and E.RECEBIDO = H.DATA\n"
        "left join ATENDIMENTOS A on A.DIARIO = E.DIARIO and A.SEQUENCIA = E.SEQUENCIA\n"
        "where H.DATA between :DATAINI and :DATAFIM\n"
        "order by H.DATA desc");
}

std::optional<unsigned> columnNamed(const FbCursor& cursor, const QString& name)
{
    for (unsigned column = 0; column < cursor.columnCount(); ++column)
        if (cursor.columnName(column).compare(name, Qt::CaseInsensitive) == 0)
            return column;
    return std::nullopt;
}

std::optional<QByteArray> optionalBytes(const FbCursor& cursor, unsigned column)
{
    if (cursor.isNull(column))
        return std::nullopt;
    return cursor.bytes(column);
}

} // namespace

std::unique_ptr<FbStatement> prepareHistorySelect(FbAttachment& attachment,
                                                  FbTransaction& transaction, HistoryLogKind& kind)
{
    for (;;) {
        auto select = std::make_unique<FbStatement>(attachment, selectText(kind));
        try {
            select->prepare(transaction);
            return select;
        } catch (const FbError& error) {
            // A desk's own log has no attendances, a log set up before the entries no entries:
            // their events are listed all the same, without a desk.
            if (!error.hasCode(isc_dsql_relation_err) || kind == HistoryLogKind::Plain)
                throw;
            kind = HistoryLogKind::Plain;
        }
    }
}

HistoryCursor::HistoryCursor(FbStatement& select, FbTransaction& transaction)
    : cursor_(select.openCursor(transaction))
{
    columns_ = Columns{cursor_.columnIndex(QStringLiteral("DATA")),
                       cursor_.columnIndex(QStringLiteral("LOCAL")),
                       cursor_.columnIndex(QStringLiteral("MENSAGEM")),
                       cursor_.columnIndex(QStringLiteral("COMENTARIO")),
                       cursor_.columnIndex(QStringLiteral("DB_KEY")),
                       columnNamed(cursor_, QStringLiteral("RECEBIDO_POR")),
                       columnNamed(cursor_, QStringLiteral("ATENDIDO_POR")),
                       columnNamed(cursor_, QStringLiteral("ATENDIDO_EM"))};
}

std::optional<HistoryRow> HistoryCursor::next()
{
    if (!ahead_) {
        if (ended_ || !cursor_.fetch()) {
            ended_ = true;
            return std::nullopt;
        }
    }
    QString desk;
    std::vector<SiteAttendance> attendances;
    HistoryRow row = rowHere(desk, attendances);
    // The select's order puts the rows of one event's attendances together, one after the other
    // (the event's row leads each join).
    for (;;) {
        if (!cursor_.fetch()) {
            ahead_ = false;
            ended_ = true;
            break;
        }
        if (cursor_.bytes(columns_.dbKey) != row.dbKey) {
            ahead_ = true;
            break;
        }
        addAttendance(attendances);
    }
    row.mesa = ReceptionText(desk, std::move(attendances));
    return row;
}

void HistoryCursor::close()
{
    cursor_.close();
}

HistoryRow HistoryCursor::rowHere(QString& desk, std::vector<SiteAttendance>& attendances) const
{
    HistoryRow row;
    row.data = cursor_.timestamp(columns_.data);
    row.local = optionalBytes(cursor_, columns_.local);
    row.mensagem = optionalBytes(cursor_, columns_.mensagem);
    if (!cursor_.isNull(columns_.comentario))
        row.comentario = cursor_.blob(columns_.comentario);
    row.dbKey = cursor_.bytes(columns_.dbKey);
    if (columns_.receivedBy && !cursor_.isNull(*columns_.receivedBy))
        desk = cursor_.text(*columns_.receivedBy).trimmed();
    addAttendance(attendances);
    return row;
}

void HistoryCursor::addAttendance(std::vector<SiteAttendance>& attendances) const
{
    if (!columns_.attendedBy || cursor_.isNull(*columns_.attendedBy))
        return;
    SiteAttendance attendance;
    attendance.desk = cursor_.text(*columns_.attendedBy).trimmed();
    attendance.attended = cursor_.timestamp(*columns_.attendedAt);
    attendances.push_back(std::move(attendance));
}

} // namespace vorlen
