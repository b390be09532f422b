#pragma once

#include "firebird/FbCursor.h"
#include "site/SiteAlarm.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace vorlen {

class FbAttachment;
class FbStatement;
class FbTransaction;

// One row of HISTORICO as the history lists it, with the row's key for its comment.
struct HistoryRow
{
    QDateTime data;
    std::optional<QByteArray> local;
    std::optional<QByteArray> mensagem;
    std::optional<QByteArray> comentario;
    QByteArray dbKey;
    // The desk that received the event and who attended it (ReceptionText); empty where the log
    // does not know.
    QString mesa;
};

// What the history can read of a log: a central log's feed, with each alarm's receiving desk
// and its attendances, or HISTORICO alone (a desk's own log, whose every event the desk itself
// received, or a log set up before the entries).
enum class HistoryLogKind
{
    Central,
    Plain
};

// Prepares the history's select of a date window (parameters DATAINI and DATAFIM, both
// included, newest first) in the richest form that the log can run, from `kind` on; `kind` then
// says which form it is. Throws the server's error for anything but a table the log lacks.
std::unique_ptr<FbStatement> prepareHistorySelect(FbAttachment& attachment,
                                                  FbTransaction& transaction, HistoryLogKind& kind);

// The rows of an open history select, one HistoryRow for each row of HISTORICO: the select gives
// a row for each attendance of an event, one after the other, which come back together here.
class HistoryCursor
{
public:
    HistoryCursor(FbStatement& select, FbTransaction& transaction);

    // The next row; nothing at the end.
    std::optional<HistoryRow> next();
    void close();

private:
    struct Columns
    {
        unsigned data, local, mensagem, comentario, dbKey;
        std::optional<unsigned> receivedBy, attendedBy, attendedAt;
    };

    // The current row of the result set as a new row, with its attendance.
    HistoryRow rowHere(QString& desk, std::vector<SiteAttendance>& attendances) const;
    void addAttendance(std::vector<SiteAttendance>& attendances) const;

    FbCursor cursor_;
    Columns columns_{};
    // The result set's current row belongs to the next row, not yet handed over.
    bool ahead_ = false;
    bool ended_ = false;
};

} // namespace vorlen
