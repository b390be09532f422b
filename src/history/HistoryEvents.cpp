#include "HistoryEvents.h"

#include "common/DateTimeText.h"
#include "common/Windows1252.h"
#include "firebird/FbCursor.h"
#include "firebird/FbStatement.h"
#include "firebird/FbTransaction.h"
#include "history/HistoryCursor.h"

namespace vorlen {

namespace {

QString inWindow()
{
    return QStringLiteral("where DATA between :DATAINI and :DATAFIM");
}

void bindWindow(FbStatement& statement, const QDateTime& start, const QDateTime& end)
{
    statement.setTimestamp(QStringLiteral("DATAINI"), start);
    statement.setTimestamp(QStringLiteral("DATAFIM"), end);
}

qint64 countEvents(FbAttachment& attachment, FbTransaction& transaction, const QDateTime& start,
                   const QDateTime& end)
{
    FbStatement count(attachment, QStringLiteral("select count(*) from HISTORICO\n") + inWindow());
    count.prepare(transaction);
    bindWindow(count, start, end);
    FbCursor cursor = count.openCursor(transaction);
    const qint64 result = cursor.fetch() ? cursor.integer(0) : 0;
    cursor.close();
    count.release();
    return result;
}

} // namespace

void readHistoryEvents(FbAttachment& attachment, const QDateTime& start, const QDateTime& end,
                       HistoryEventSink& sink)
{
    FbTransaction transaction(attachment, FbTransaction::Kind::ReadOnlySnapshot);
    transaction.start();
    sink.begin(countEvents(attachment, transaction, start, end));

    HistoryLogKind kind = HistoryLogKind::Central;
    const std::unique_ptr<FbStatement> select = prepareHistorySelect(attachment, transaction, kind);
    bindWindow(*select, start, end);
    {
        HistoryCursor cursor(*select, transaction);
        HistoryEvent event;
        while (const std::optional<HistoryRow> row = cursor.next()) {
            event.data = row->data;
            event.local = LocationText(row->local ? QString::fromLatin1(*row->local) : QString());
            event.mesa = row->mesa;
            event.mensagem =
                TextBeforeNul(row->mensagem ? QString::fromLatin1(*row->mensagem) : QString());
            event.comentario = windows1252::decode(row->comentario.value_or(QByteArray()));
            if (!sink.take(event))
                break;
        }
        cursor.close();
    }
    select->release();
    // Nothing was written; the snapshot only let go of.
    transaction.commit();
}

} // namespace vorlen
