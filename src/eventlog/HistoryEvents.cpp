#include "HistoryEvents.h"

#include "common/DateTimeText.h"
#include "eventlog/Windows1252.h"
#include "firebird/FbCursor.h"
#include "firebird/FbStatement.h"
#include "firebird/FbTransaction.h"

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

    FbStatement select(attachment, QStringLiteral("select DATA, LOCAL, MENSAGEM, COMENTARIO "
                                                  "from HISTORICO\n") +
                                       inWindow() + QStringLiteral("\norder by DATA desc"));
    select.prepare(transaction);
    bindWindow(select, start, end);
    {
        FbCursor cursor = select.openCursor(transaction);
        HistoryEvent event;
        while (cursor.fetch()) {
            event.data = cursor.timestamp(0);
            event.local = LocationText(cursor.text(1));
            event.mensagem = TextBeforeNul(cursor.text(2));
            event.comentario = windows1252::decode(cursor.blob(3));
            if (!sink.take(event))
                break;
        }
        cursor.close();
    }
    select.release();
    // Nothing was written; the snapshot only let go of.
    transaction.commit();
}

} // namespace vorlen
