#pragma once

#include <QDateTime>
#include <QString>

namespace vorlen {

class FbAttachment;

// One logged event as a report carries it: the location and the message as the list shows them
// (as far as a NUL, the location without its padding blanks), the receiving desk and who attended
// as the list shows them, the comment whole, with the line breaks it was stored with.
struct HistoryEvent
{
    QDateTime data;
    QString local;
    QString mensagem;
    QString comentario;
    QString mesa = QString();
};

// Takes the events of a date window one at a time, as they come from the server, so that no
// window is ever held in memory whole.
class HistoryEventSink
{
public:
    virtual ~HistoryEventSink() = default;
    // How many events follow; called once, before the first.
    virtual void begin(qint64 count) = 0;
    // Returns false to stop the reading; no further event comes then.
    virtual bool take(const HistoryEvent& event) = 0;
};

// Hands every event of HISTORICO whose DATA lies between start and end, both included, newest
// first, to the sink. Runs in a read-only snapshot transaction of its own on the attachment, so
// the count and the rows agree however long the sink takes; throws FbError or Error.
void readHistoryEvents(FbAttachment& attachment, const QDateTime& start, const QDateTime& end,
                       HistoryEventSink& sink);

} // namespace vorlen
