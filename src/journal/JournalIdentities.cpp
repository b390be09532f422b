#include "JournalIdentities.h"

#include "common/Diagnostics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace vorlen::journal {

QString JournalIdentities::besideJournal(const QString& journalPath)
{
    if (journalPath.isEmpty())
        return {};
    return QFileInfo(journalPath).dir().filePath(QStringLiteral("journal-identities"));
}

void JournalIdentities::add(quint64 identity)
{
    if (identity == 0 || (!identities_.empty() && identities_.back() == identity))
        return;
    std::vector<quint64> merged = withFile();
    std::erase(merged, identity);
    merged.push_back(identity);
    if (merged.size() > kept)
        merged.erase(merged.begin(), merged.end() - static_cast<std::ptrdiff_t>(kept));
    identities_ = std::move(merged);
    writeFile();
}

void JournalIdentities::forget(quint64 identity)
{
    std::vector<quint64> merged = withFile();
    std::erase(merged, identity);
    identities_ = std::move(merged);
    writeFile();
}

// What the file holds (another copy of the program may have added to it meanwhile) and what this
// one knows.
std::vector<quint64> JournalIdentities::withFile() const
{
    std::vector<quint64> merged = readFile();
    for (const quint64 known : identities_) {
        if (std::find(merged.begin(), merged.end(), known) == merged.end())
            merged.push_back(known);
    }
    return merged;
}

std::vector<quint64> JournalIdentities::readFile() const
{
    std::vector<quint64> identities;
    if (path_.isEmpty())
        return identities;
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return identities;
    // Whatever is not a number (a line cut short, damage) is left out.
    while (!file.atEnd()) {
        bool ok = false;
        const quint64 identity = file.readLine(64).trimmed().toULongLong(&ok);
        if (ok && identity != 0 &&
            std::find(identities.begin(), identities.end(), identity) == identities.end())
            identities.push_back(identity);
    }
    return identities;
}

void JournalIdentities::writeFile() const
{
    if (path_.isEmpty())
        return;
    QByteArray text;
    for (const quint64 identity : identities_)
        text += QByteArray::number(identity) + '\n';
    QSaveFile file(path_);
    // Readable by the operator only, as the journal.
    if (file.open(QIODevice::WriteOnly) &&
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
        file.write(text) == text.size() && file.commit())
        return;
    qCWarning(lcJournal).noquote()
        << QStringLiteral("the journal's identities cannot be kept in %1 (%2): after the next "
                          "start the site's feed may show this desk's recent alarms as another "
                          "desk's")
               .arg(path_, file.errorString());
}

} // namespace vorlen::journal
