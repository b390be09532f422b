#include "common/Error.h"
#include "firebird/FbBlob.h"
#include "firebird/FbCursor.h"
#include "firebird/FbError.h"
#include "firebird/FbStatement.h"
#include "firebird/FbTransaction.h"
#include "support/ScratchDatabase.h"

#include <gtest/gtest.h>

namespace vorlen {
namespace {

using test::ScratchDatabase;

// One connection and one transaction on a scratch database, as the history part will use them.
class FbLayer : public testing::Test
{
protected:
    void SetUp() override
    {
        attachment = database.attach();
        transaction = std::make_unique<FbTransaction>(*attachment);
        transaction->start();
    }

    void TearDown() override
    {
        transaction->release();
        attachment->release();
    }

    void insert(const QDateTime& data, const QString& local, const QString& mensagem)
    {
        FbStatement statement(*attachment,
                              QStringLiteral("insert into HISTORICO (DATA, LOCAL, MENSAGEM) "
                                             "values (:DATA, :LOCAL, :MENSAGEM)"));
        statement.prepare(*transaction);
        statement.setTimestamp(QStringLiteral("DATA"), data);
        statement.setText(QStringLiteral("LOCAL"), local);
        statement.setText(QStringLiteral("MENSAGEM"), mensagem);
        EXPECT_EQ(statement.execute(*transaction), 1u);
    }

    ScratchDatabase database;
    std::unique_ptr<FbAttachment> attachment;
    std::unique_ptr<FbTransaction> transaction;
};

TEST_F(FbLayer, CommitOfATransactionThatIsNotActive)
{
    FbTransaction idle(*attachment);
    try {
        idle.commit();
        FAIL() << "commit succeeded";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Transaction is not active"));
    }
}

TEST_F(FbLayer, ServerErrorCarriesTheServersMessage)
{
    FbStatement statement(*attachment, QStringLiteral("select NO_SUCH_COLUMN from HISTORICO"));
    try {
        statement.prepare(*transaction);
        FAIL() << "prepare succeeded";
    } catch (const FbError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("NO_SUCH_COLUMN")))
            << qPrintable(error.message());
        EXPECT_FALSE(error.isConnectionLost());
    }
    EXPECT_FALSE(statement.isPrepared());
}

TEST_F(FbLayer, QueryWithDateWindowNewestFirst)
{
    const QDate day(2026, 5, 10);
    insert(QDateTime(day, QTime(0, 0)), QStringLiteral("A"), QStringLiteral("meia-noite"));
    insert(QDateTime(day.addDays(1), QTime(0, 0)), QStringLiteral("B"), QStringLiteral("fim"));
    insert(QDateTime(day.addDays(1), QTime(0, 0, 1)), QStringLiteral("C"), QStringLiteral("fora"));

    FbStatement query(*attachment, QStringLiteral("select * from HISTORICO\n"
                                                  "where DATA between :DATAINI and :DATAFIM\n"
                                                  "order by DATA desc"));
    query.prepare(*transaction);
    query.setTimestamp(QStringLiteral("DATAINI"), QDateTime(day, QTime(0, 0)));
    query.setTimestamp(QStringLiteral("DATAFIM"), QDateTime(day.addDays(1), QTime(0, 0)));
    FbCursor cursor = query.openCursor(*transaction);
    QStringList seen;
    while (cursor.fetch())
        seen << cursor.text(cursor.columnIndex(QStringLiteral("MENSAGEM")));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("fim"), QStringLiteral("meia-noite")}));
}

TEST_F(FbLayer, ReadOnlySnapshotSeesTheDatabaseAsAtItsStartAndWritesNothing)
{
    insert(QDateTime(QDate(2026, 5, 10), QTime(8, 0)), QStringLiteral("A"),
           QStringLiteral("antes"));
    transaction->commit();
    FbTransaction snapshot(*attachment, FbTransaction::Kind::ReadOnlySnapshot);
    snapshot.start();
    FbStatement count(*attachment, QStringLiteral("select count(*) from HISTORICO"));
    count.prepare(snapshot);
    const auto rows = [&] {
        FbCursor cursor = count.openCursor(snapshot);
        EXPECT_TRUE(cursor.fetch());
        const qint64 result = cursor.integer(0);
        cursor.close();
        return result;
    };
    EXPECT_EQ(rows(), 1);

    transaction->start();
    insert(QDateTime(QDate(2026, 5, 10), QTime(9, 0)), QStringLiteral("B"),
           QStringLiteral("depois"));
    transaction->commit();
    EXPECT_EQ(rows(), 1) << "a row committed after the snapshot started";

    FbStatement write(*attachment, QStringLiteral("delete from HISTORICO"));
    write.prepare(snapshot);
    EXPECT_THROW(write.execute(snapshot), FbError);
    write.release();
    count.release();
    snapshot.commit();
    transaction->start();
}

// A comment reaches exactly the row read, by its row key, also while the comment is NULL.
TEST_F(FbLayer, UpdateByRowKeyWritesABlob)
{
    insert(QDateTime(QDate(2026, 1, 1), QTime(1, 2, 3)), QStringLiteral("X"), QStringLiteral("m"));
    insert(QDateTime(QDate(2026, 1, 1), QTime(1, 2, 3)), QStringLiteral("X"), QStringLiteral("m"));

    FbStatement query(*attachment, QStringLiteral("select HISTORICO.*, RDB$DB_KEY from HISTORICO"));
    query.prepare(*transaction);
    QByteArray key;
    {
        FbCursor cursor = query.openCursor(*transaction);
        ASSERT_TRUE(cursor.fetch());
        EXPECT_TRUE(cursor.isNull(cursor.columnIndex(QStringLiteral("COMENTARIO"))));
        key = cursor.bytes(cursor.columnIndex(QStringLiteral("DB_KEY")));
        EXPECT_EQ(key.size(), 8);
    }

    const QByteArray comment("Verificado \xe9 \x00 fim", 17);
    FbStatement update(*attachment, QStringLiteral("update HISTORICO set COMENTARIO = :COMENTARIO "
                                                   "where RDB$DB_KEY = :DB_KEY"));
    update.prepare(*transaction);
    update.setBlob(QStringLiteral("COMENTARIO"), *transaction, comment);
    update.setBytes(QStringLiteral("DB_KEY"), key);
    EXPECT_EQ(update.execute(*transaction), 1u);
    transaction->commitRetaining();

    FbCursor cursor = query.openCursor(*transaction);
    QList<QByteArray> comments;
    while (cursor.fetch())
        comments << cursor.blob(cursor.columnIndex(QStringLiteral("COMENTARIO")));
    EXPECT_EQ(comments, (QList<QByteArray>{comment, QByteArray()}));
}

TEST_F(FbLayer, TextLongerThanItsParameterIsRefused)
{
    FbStatement statement(*attachment,
                          QStringLiteral("insert into HISTORICO (MENSAGEM) values (:MENSAGEM)"));
    statement.prepare(*transaction);
    EXPECT_EQ(statement.parameterLength(QStringLiteral("MENSAGEM")), 200u);
    EXPECT_THROW(statement.setText(QStringLiteral("MENSAGEM"), QString(201, u'x')), Error);
    EXPECT_THROW(statement.setText(QStringLiteral("NOPE"), QString()), Error);
}

TEST_F(FbLayer, NullAndEmptyAreDifferent)
{
    FbStatement statement(*attachment, QStringLiteral("insert into HISTORICO (LOCAL, MENSAGEM) "
                                                      "values (:LOCAL, :MENSAGEM)"));
    statement.prepare(*transaction);
    statement.setText(QStringLiteral("LOCAL"), QString());
    statement.setNull(QStringLiteral("MENSAGEM"));
    statement.execute(*transaction);
    transaction->commit();

    const auto rows = database.historico();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].local, QByteArray(""));
    EXPECT_FALSE(rows[0].mensagem.has_value());
    EXPECT_FALSE(rows[0].data.isValid());
}

TEST_F(FbLayer, PingTellsALiveConnection)
{
    EXPECT_NO_THROW(attachment->ping());
    EXPECT_TRUE(attachment->isAlive());
}

TEST_F(FbLayer, WrongPasswordIsReportedWithTheServersMessage)
{
    const ConnectionSettings settings = database.settings();
    FbAttachment other;
    try {
        other.attach(settings.database, settings.userName, settings.password + QStringLiteral("x"));
        FAIL() << "attached with a wrong password";
    } catch (const FbError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("password")))
            << qPrintable(error.message());
        EXPECT_TRUE(error.hasCode(isc_login));
    }
    EXPECT_FALSE(other.isAttached());
}

} // namespace
} // namespace vorlen
