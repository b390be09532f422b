#include "HistoryCsv.h"

#include "common/Error.h"

#include <QIODevice>

namespace vorlen {

void HistoryCsvWriter::write(const QByteArray& bytes)
{
    if (device_.write(bytes) != bytes.size())
        throw Error(
            QStringLiteral("O arquivo não pôde ser gravado: %1").arg(device_.errorString()));
}

void HistoryCsvWriter::writeRecord(std::initializer_list<QString> fields)
{
    QString line;
    bool first = true;
    for (const QString& field : fields) {
        if (!first)
            line += u',';
        first = false;
        line += delimitedField(field, u',');
    }
    line += QStringLiteral("\r\n");
    write(line.toUtf8());
}

void HistoryCsvWriter::begin(qint64)
{
    // Without the byte order mark, spreadsheets on Windows take the file for their ANSI code page
    // and garble every accent.
    write(QByteArrayLiteral("\xEF\xBB\xBF"));
    writeRecord({QStringLiteral("Data"), QStringLiteral("Local"), QStringLiteral("Mesa"),
                 QStringLiteral("Mensagem"), QStringLiteral("Comentário")});
}

bool HistoryCsvWriter::take(const HistoryEvent& event)
{
    writeRecord(
        {isoDateTimeText(event.data), event.local, event.mesa, event.mensagem, event.comentario});
    ++written_;
    return true;
}

} // namespace vorlen
