#include "HistoryEventSpool.h"

#include "common/Error.h"

#include <QDir>

namespace vorlen {

HistoryEventSpool::HistoryEventSpool()
    : file_(QDir(QDir::tempPath()).filePath(QStringLiteral("vorlen-historico-XXXXXX")))
{
    if (!file_.open())
        throw Error(
            QStringLiteral("Os eventos não puderam ser guardados num arquivo temporário: %1")
                .arg(file_.errorString()));
    stream_.setDevice(&file_);
    stream_.setVersion(QDataStream::Qt_6_0);
}

void HistoryEventSpool::check(const QDataStream& stream) const
{
    if (stream.status() != QDataStream::Ok)
        throw Error(
            QStringLiteral("O arquivo temporário dos eventos falhou: %1").arg(file_.errorString()));
}

void HistoryEventSpool::begin(qint64)
{
    count_ = 0;
}

bool HistoryEventSpool::take(const HistoryEvent& event)
{
    stream_ << event.data << event.local << event.mesa << event.mensagem << event.comentario;
    check(stream_);
    ++count_;
    return true;
}

bool HistoryEventSpool::replay(HistoryEventSink& sink)
{
    if (!file_.flush() || !file_.seek(0))
        throw Error(
            QStringLiteral("O arquivo temporário dos eventos falhou: %1").arg(file_.errorString()));
    QDataStream in(&file_);
    in.setVersion(stream_.version());
    sink.begin(count_);
    HistoryEvent event;
    for (qint64 i = 0; i < count_; ++i) {
        in >> event.data >> event.local >> event.mesa >> event.mensagem >> event.comentario;
        check(in);
        if (!sink.take(event))
            return false;
    }
    return true;
}

} // namespace vorlen
