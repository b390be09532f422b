#include "ButtonStore.h"

#include "common/Diagnostics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace vorlen {

namespace {

const QByteArray header = "vorlen buttons 1";

QByteArray encoded(const QString& text)
{
    return text.toUtf8().toPercentEncoding();
}

QString decoded(const QByteArray& field)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(field));
}

QByteArray encodedTime(const QDateTime& time)
{
    return time.isNull() ? QByteArray() : time.toString(Qt::ISODateWithMs).toLatin1();
}

} // namespace

ButtonStore::ButtonStore(QString path) : path_(std::move(path)) {}

QString ButtonStore::besideJournal(const QString& journalPath)
{
    if (journalPath.isEmpty())
        return {};
    return QFileInfo(journalPath).dir().filePath(QStringLiteral("buttons"));
}

std::vector<KnownButton> ButtonStore::load() const
{
    std::vector<KnownButton> buttons;
    if (path_.isEmpty())
        return buttons;
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        if (file.exists())
            qCWarning(lcSupervision).noquote()
                << QStringLiteral("the known buttons cannot be read from %1: %2")
                       .arg(path_, file.errorString());
        return buttons;
    }
    if (file.readLine().trimmed() != header) {
        qCWarning(lcSupervision).noquote()
            << QStringLiteral("%1 is no file of known buttons; it is replaced").arg(path_);
        return buttons;
    }
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().chopped(1);
        const QList<QByteArray> fields = line.split('\t');
        bool ok = false;
        const quint32 interval = fields.size() == 5 ? fields[2].toUInt(&ok) : 0;
        const QDateTime lastHeard =
            ok ? QDateTime::fromString(QString::fromLatin1(fields[3]), Qt::ISODateWithMs)
               : QDateTime();
        if (!ok || !lastHeard.isValid() || fields[0].isEmpty()) {
            qCWarning(lcSupervision) << "a line of the known buttons cannot be read; skipped";
            continue;
        }
        buttons.push_back(
            {decoded(fields[0]), decoded(fields[1]), interval, lastHeard,
             fields[4].isEmpty()
                 ? QDateTime()
                 : QDateTime::fromString(QString::fromLatin1(fields[4]), Qt::ISODateWithMs)});
    }
    return buttons;
}

bool ButtonStore::save(const std::vector<KnownButton>& buttons) const
{
    if (path_.isEmpty())
        return true;
    QDir().mkpath(QFileInfo(path_).path());
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcSupervision).noquote() << QStringLiteral("the known buttons cannot be kept in "
                                                             "%1: %2")
                                                  .arg(path_, file.errorString());
        return false;
    }
    QByteArray text = header + '\n';
    for (const KnownButton& button : buttons) {
        text += encoded(button.location) + '\t' + encoded(button.address) + '\t' +
                QByteArray::number(button.intervalSeconds) + '\t' + encodedTime(button.lastHeard) +
                '\t' + encodedTime(button.lostSince) + '\n';
    }
    file.write(text);
    if (!file.commit()) {
        qCWarning(lcSupervision).noquote() << QStringLiteral("the known buttons cannot be kept in "
                                                             "%1: %2")
                                                  .arg(path_, file.errorString());
        return false;
    }
    return true;
}

} // namespace vorlen
