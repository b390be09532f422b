#include "ScratchDatabase.h"

#include "common/Error.h"
#include "firebird/FbCursor.h"
#include "firebird/FbError.h"
#include "firebird/FbStatement.h"
#include "firebird/FbTransaction.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QUuid>
#include <cstdio>

namespace vorlen::test {

namespace {

// The server writes its databases as the firebird user; this folder is its own.
const QString scratchFolder = QStringLiteral("/var/lib/firebird/3.0/data");

ConnectionSettings testAccount()
{
    QString path = qEnvironmentVariable("VORLEN_TEST_DB_CONF");
    if (path.isEmpty())
        path = QStringLiteral(VORLEN_DEFAULT_TEST_DB_CONF);
    if (!QFileInfo(path).isReadable())
        throw Error(QStringLiteral("No test database account in %1; create it with "
                                   "`sudo scripts/test-database-account.sh %1`")
                        .arg(path));
    const QSettings file(path, QSettings::IniFormat);
    ConnectionSettings account;
    account.userName = file.value(QStringLiteral("user_name")).toString();
    account.password = file.value(QStringLiteral("password")).toString();
    if (account.userName.isEmpty() || account.password.isEmpty())
        throw Error(QStringLiteral("%1 lacks user_name or password").arg(path));
    return account;
}

std::optional<QByteArray> optionalBytes(const FbCursor& cursor, unsigned column)
{
    if (cursor.isNull(column))
        return std::nullopt;
    return cursor.bytes(column);
}

} // namespace

QStringList ScratchDatabase::statementsOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw Error(QStringLiteral("Cannot read %1").arg(file.fileName()));
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    lines.removeIf([](const QString& line) { return line.trimmed().startsWith(u"--"); });
    // Statements end with the terminator, a semicolon until "SET TERM x ;" (as isql reads it)
    // makes it x, around trigger bodies that hold semicolons of their own.
    QString text = lines.join(QLatin1Char('\n'));
    QString terminator = QStringLiteral(";");
    QStringList statements;
    for (;;) {
        text = text.trimmed();
        if (text.isEmpty())
            break;
        qsizetype end = text.indexOf(terminator);
        if (end < 0)
            end = text.size();
        const QString statement = text.left(end).trimmed();
        text = text.mid(end + terminator.size());
        if (statement.startsWith(QLatin1String("SET TERM"), Qt::CaseInsensitive))
            terminator = statement.mid(8).trimmed();
        else
            statements << statement;
    }
    return statements;
}

QStringList ScratchDatabase::historicoDefinition()
{
    // The setup's own file, so that the tests always meet the table an installation has.
    return statementsOf(QStringLiteral(VORLEN_HISTORICO_SQL));
}

QStringList ScratchDatabase::centralDefinition()
{
    return historicoDefinition() + statementsOf(QStringLiteral(VORLEN_CENTRAL_LOG_SQL));
}

ScratchDatabase::ScratchDatabase(const QStringList& definition)
    : file_(QStringLiteral("%1/vorlen-test-%2.fdb")
                .arg(scratchFolder, QUuid::createUuid().toString(QUuid::WithoutBraces))),
      connection_(QStringLiteral("127.0.0.1:") + file_), account_(testAccount())
{
    account_.database = connection_;
    FbAttachment attachment;
    attachment.create(connection_, account_.userName, account_.password);
    try {
        // DDL has to be committed before the table can be used, one statement at a time.
        for (const QString& statement : definition) {
            FbTransaction transaction(attachment);
            transaction.start();
            attachment.executeImmediate(transaction, statement);
            transaction.commit();
        }
    } catch (...) {
        try {
            attachment.dropDatabase();
        } catch (...) {
            // The definition's error is the one worth reporting.
        }
        throw;
    }
    attachment.detach();
}

ScratchDatabase::~ScratchDatabase()
{
    try {
        FbAttachment attachment;
        attachment.attach(connection_, account_.userName, account_.password);
        attachment.dropDatabase();
    } catch (const Error& error) {
        // A connection left open by the test keeps the file; say so, as a leak would.
        std::fprintf(stderr, "Scratch database %s not dropped: %s\n", qPrintable(file_),
                     qPrintable(error.message()));
    }
}

ConnectionSettings ScratchDatabase::settings() const
{
    return account_;
}

std::unique_ptr<FbAttachment> ScratchDatabase::attach() const
{
    auto attachment = std::make_unique<FbAttachment>();
    attachment->attach(connection_, account_.userName, account_.password);
    return attachment;
}

void ScratchDatabase::execute(const QStringList& statements) const
{
    const auto attachment = attach();
    FbTransaction transaction(*attachment);
    transaction.start();
    for (const QString& statement : statements)
        attachment->executeImmediate(transaction, statement);
    transaction.commit();
}

std::vector<ScratchDatabase::Row> ScratchDatabase::historico() const
{
    const auto attachment = attach();
    FbTransaction transaction(*attachment);
    transaction.start();
    // Without deletes, a fresh table hands its rows back in the order they were stored.
    FbStatement query(*attachment,
                      QStringLiteral("select DATA, LOCAL, MENSAGEM, COMENTARIO from HISTORICO"));
    query.prepare(transaction);
    std::vector<Row> rows;
    {
        FbCursor cursor = query.openCursor(transaction);
        while (cursor.fetch()) {
            Row row;
            row.data = cursor.timestamp(0);
            row.local = optionalBytes(cursor, 1);
            row.mensagem = optionalBytes(cursor, 2);
            if (!cursor.isNull(3))
                row.comentario = cursor.blob(3);
            rows.push_back(std::move(row));
        }
    }
    query.release();
    transaction.commit();
    return rows;
}

qint64 ScratchDatabase::rowCount() const
{
    return count(QStringLiteral("select count(*) from HISTORICO"));
}

qint64 ScratchDatabase::count(const QString& query, const std::map<QString, QString>& texts) const
{
    const auto attachment = attach();
    FbTransaction transaction(*attachment);
    transaction.start();
    FbStatement statement(*attachment, query);
    statement.prepare(transaction);
    for (const auto& [name, text] : texts)
        statement.setText(name, text);
    qint64 count = 0;
    {
        FbCursor cursor = statement.openCursor(transaction);
        if (cursor.fetch())
            count = cursor.integer(0);
    }
    statement.release();
    transaction.commit();
    return count;
}

} // namespace vorlen::test
