#include "EventLog.h"

#include "eventlog/ConnectionSettings.h"
#include "eventlog/FbStatement.h"
#include "eventlog/FbTransaction.h"

namespace vorlen::test {

EventLog::EventLog()
{
    const ConnectionSettings settings = ConnectionSettings::fromInstallation();
    db_.attach(settings.database, settings.userName, settings.password);
}

qint64 EventLog::rows(const QString& local, const QString& mensagem, const QDateTime& since)
{
    FbTransaction transaction(db_);
    transaction.start();
    FbStatement query(db_, QStringLiteral("select count(*) from HISTORICO where LOCAL = :LOCAL "
                                          "and MENSAGEM = :MENSAGEM and DATA >= :SINCE"));
    query.prepare(transaction);
    query.setText(QStringLiteral("LOCAL"), local);
    query.setText(QStringLiteral("MENSAGEM"), mensagem);
    query.setTimestamp(QStringLiteral("SINCE"), since);
    FbCursor cursor = query.openCursor(transaction);
    const qint64 count = cursor.fetch() ? cursor.integer(0) : -1;
    cursor.close();
    transaction.commit();
    return count;
}

std::optional<QByteArray> EventLog::comment(const QString& mensagem)
{
    FbTransaction transaction(db_);
    transaction.start();
    FbStatement query(db_, QStringLiteral("select COMENTARIO from HISTORICO "
                                          "where MENSAGEM = :MENSAGEM"));
    query.prepare(transaction);
    query.setText(QStringLiteral("MENSAGEM"), mensagem);
    FbCursor cursor = query.openCursor(transaction);
    std::optional<QByteArray> result;
    if (cursor.fetch() && !cursor.isNull(0))
        result = cursor.blob(0);
    cursor.close();
    transaction.commit();
    return result;
}

QString uniqueMessage(const char* what)
{
    return QStringLiteral("%1 %2")
        .arg(QLatin1String(what))
        .arg(QDateTime::currentMSecsSinceEpoch());
}

} // namespace vorlen::test
