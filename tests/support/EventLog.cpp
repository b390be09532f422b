#include "EventLog.h"

#include "eventlog/ConnectionSettings.h"
#include "eventlog/FbAttachment.h"
#include "eventlog/FbStatement.h"
#include "eventlog/FbTransaction.h"

#include <memory>

namespace vorlen::test {

namespace {

std::unique_ptr<FbAttachment> attach()
{
    const ConnectionSettings settings = ConnectionSettings::fromInstallation();
    auto db = std::make_unique<FbAttachment>();
    db->attach(settings.database, settings.userName, settings.password);
    return db;
}

} // namespace

qint64 EventLog::rows(const QString& local, const QString& mensagem, const QDateTime& since)
{
    const auto db = attach();
    FbTransaction transaction(*db);
    transaction.start();
    FbStatement query(*db, QStringLiteral("select count(*) from HISTORICO where LOCAL = :LOCAL "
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

qint64 EventLog::rowsWithComment(const QByteArray& comment, const QDateTime& since)
{
    const auto db = attach();
    FbTransaction transaction(*db);
    transaction.start();
    FbStatement query(*db, QStringLiteral("select count(*) from HISTORICO where DATA >= :SINCE "
                                          "and cast(COMENTARIO as varchar(1000)) = :COMENTARIO"));
    query.prepare(transaction);
    query.setTimestamp(QStringLiteral("SINCE"), since);
    query.setBytes(QStringLiteral("COMENTARIO"), comment);
    FbCursor cursor = query.openCursor(transaction);
    const qint64 count = cursor.fetch() ? cursor.integer(0) : -1;
    cursor.close();
    transaction.commit();
    return count;
}

QString uniqueMessage(const char* what)
{
    return QStringLiteral("%1 %2")
        .arg(QLatin1String(what))
        .arg(QDateTime::currentMSecsSinceEpoch());
}

} // namespace vorlen::test
