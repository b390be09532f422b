#pragma once

#include "eventlog/ConnectionSettings.h"
#include "firebird/FbAttachment.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vorlen::test {

// A database of the test's own on the local Firebird server, created under the test account
// and dropped again at the end. By default it holds table HISTORICO as the setup creates it.
//
// The test account's user_name and password come from the INI file named by the environment
// variable VORLEN_TEST_DB_CONF, or from test-db.conf in the build folder; the test command
// writes it with scripts/test-database-account.sh.
class ScratchDatabase
{
public:
    // The statements that create HISTORICO and its index, one per entry, from the setup's
    // admin/historico.sql.
    static QStringList historicoDefinition();
    // A central log's: historicoDefinition() and the site's feed, from admin/central-log.sql.
    static QStringList centralDefinition();
    // The statements of one of the setup's SQL files, in order.
    static QStringList statementsOf(const QString& path);

    explicit ScratchDatabase(const QStringList& definition = historicoDefinition());
    ~ScratchDatabase();
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    // "127.0.0.1:/path/file.fdb"
    const QString& connectionString() const noexcept { return connection_; }
    // Settings that reach this database as its owner; for TDatabase and for the tests.
    ConnectionSettings settings() const;

    // A connection of the test's own, beside the one under test.
    std::unique_ptr<FbAttachment> attach() const;
    // Runs statements (DDL, or writes) in one transaction of their own and commits.
    void execute(const QStringList& statements) const;

    struct Row
    {
        QDateTime data;
        std::optional<QByteArray> local;
        std::optional<QByteArray> mensagem;
        std::optional<QByteArray> comentario;
    };
    // Every row of HISTORICO, in the order in which the rows were stored.
    std::vector<Row> historico() const;
    qint64 rowCount() const;
    // The number that `query` (a select count(*)) gives, its named parameters set to `texts`.
    qint64 count(const QString& query, const std::map<QString, QString>& texts = {}) const;

private:
    QString file_;
    QString connection_;
    ConnectionSettings account_;
};

} // namespace vorlen::test
