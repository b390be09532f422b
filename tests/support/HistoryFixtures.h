#pragma once

#include "common/Clock.h"
#include "firebird/FbStatement.h"
#include "firebird/FbTransaction.h"
#include "support/PinnedClock.h"
#include "support/ScratchDatabase.h"

#include <QDateTime>
#include <QString>
#include <optional>
#include <ostream>
#include <vector>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace vorlen::test {

struct EventRow
{
    QDateTime data;
    QString local;
    QString mensagem;
    std::optional<QByteArray> comentario = std::nullopt;
};

// Writes rows as another program would, from a connection of the test's own, and commits them.
inline void insertEvents(const ScratchDatabase& database, const std::vector<EventRow>& rows)
{
    const auto attachment = database.attach();
    FbTransaction transaction(*attachment);
    transaction.start();
    {
        FbStatement insert(
            *attachment, QStringLiteral("insert into HISTORICO (DATA, LOCAL, MENSAGEM, COMENTARIO)"
                                        " values (:DATA, :LOCAL, :MENSAGEM, :COMENTARIO)"));
        insert.prepare(transaction);
        for (const EventRow& row : rows) {
            insert.clearParameters();
            insert.setTimestamp(QStringLiteral("DATA"), row.data);
            insert.setText(QStringLiteral("LOCAL"), row.local);
            insert.setText(QStringLiteral("MENSAGEM"), row.mensagem);
            if (row.comentario)
                insert.setBlob(QStringLiteral("COMENTARIO"), transaction, *row.comentario);
            insert.execute(transaction);
        }
    }
    transaction.commit();
}

// Sets the comment of every row with this MENSAGEM from another connection, and commits.
inline void setCommentElsewhere(const ScratchDatabase& database, const QString& mensagem,
                                const QByteArray& comentario)
{
    const auto attachment = database.attach();
    FbTransaction transaction(*attachment);
    transaction.start();
    {
        FbStatement update(*attachment,
                           QStringLiteral("update HISTORICO set COMENTARIO = :COMENTARIO"
                                          " where MENSAGEM = :MENSAGEM"));
        update.prepare(transaction);
        update.setBlob(QStringLiteral("COMENTARIO"), transaction, comentario);
        update.setText(QStringLiteral("MENSAGEM"), mensagem);
        update.execute(transaction);
    }
    transaction.commit();
}

// The stored comments of the rows with this MENSAGEM, as another connection reads them (so only
// what is committed), in the order the rows were stored.
inline std::vector<std::optional<QByteArray>> commentsOf(const ScratchDatabase& database,
                                                         const QString& mensagem)
{
    std::vector<std::optional<QByteArray>> comments;
    for (const auto& row : database.historico()) {
        if (row.mensagem == mensagem.toLatin1())
            comments.push_back(row.comentario);
    }
    return comments;
}

} // namespace vorlen::test
