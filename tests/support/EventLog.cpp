#include "EventLog.h"

#include "eventlog/ConnectionSettings.h"
#include "firebird/FbAttachment.h"
#include "firebird/FbStatement.h"
#include "firebird/FbTransaction.h"

#include <QFileInfo>
#include <QSettings>
#include <memory>

namespace vorlen::test {

namespace {

std::unique_ptr<FbAttachment> attach()
{
    const QSettings file(testSettingsFile(), QSettings::IniFormat);
    const ConnectionSettings settings =
        ConnectionSettings::forServer(QString(), file.value(QStringLiteral("database")).toString(),
                                      file.value(QStringLiteral("user_name")).toString(),
                                      file.value(QStringLiteral("password")).toString());
    auto db = std::make_unique<FbAttachment>();
    db->attach(settings.database, settings.userName, settings.password);
    return db;
}

// Runs a count(*) query with its parameters bound by `bind`, in a short transaction of its own.
template <typename Bind> qint64 count(const QString& sql, Bind bind)
{
    const auto db = attach();
    FbTransaction transaction(*db);
    transaction.start();
    FbStatement query(*db, sql);
    query.prepare(transaction);
    bind(query);
    FbCursor cursor = query.openCursor(transaction);
    const qint64 result = cursor.fetch() ? cursor.integer(0) : -1;
    cursor.close();
    transaction.commit();
    return result;
}

} // namespace

QString testSettingsFile()
{
    QString path = qEnvironmentVariable("VORLEN_TEST_DB_CONF");
    if (path.isEmpty())
        path = QStringLiteral(VORLEN_DEFAULT_TEST_DB_CONF);
    // Without a database of its own the program would log into the operator's VORLEN.
    const QString database =
        QSettings(path, QSettings::IniFormat).value(QStringLiteral("database")).toString();
    if (!QFileInfo(path).isReadable() || database.isEmpty() ||
        database.compare(QLatin1String("VORLEN"), Qt::CaseInsensitive) == 0)
        qFatal("%s names no event log of the tests; write it with `sudo "
               "scripts/test-database-account.sh %s`",
               qPrintable(path), qPrintable(path));
    return path;
}

qint64 EventLog::rows(const QString& local, const QString& mensagem, const QDateTime& since)
{
    return count(QStringLiteral("select count(*) from HISTORICO where LOCAL = :LOCAL "
                                "and MENSAGEM = :MENSAGEM and DATA >= :SINCE"),
                 [&](FbStatement& query) {
                     query.setText(QStringLiteral("LOCAL"), local);
                     query.setText(QStringLiteral("MENSAGEM"), mensagem);
                     query.setTimestamp(QStringLiteral("SINCE"), since);
                 });
}

qint64 EventLog::rowsWithComment(const QByteArray& comment, const QDateTime& since)
{
    return count(QStringLiteral("select count(*) from HISTORICO where DATA >= :SINCE "
                                "and cast(COMENTARIO as varchar(1000)) = :COMENTARIO"),
                 [&](FbStatement& query) {
                     query.setTimestamp(QStringLiteral("SINCE"), since);
                     query.setBytes(QStringLiteral("COMENTARIO"), comment);
                 });
}

QString uniqueMessage(const char* what)
{
    return QStringLiteral("%1 %2")
        .arg(QLatin1String(what))
        .arg(QDateTime::currentMSecsSinceEpoch());
}

} // namespace vorlen::test
