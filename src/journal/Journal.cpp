#include "Journal.h"

#include "common/Diagnostics.h"
#include "journal/JournalCompaction.h"
#include "journal/JournalRecovery.h"

#include <QDir>
#include <QRandomGenerator>
#include <algorithm>

namespace vorlen {

using journal::RecordKind;

namespace {

quint64 newIdentity()
{
    return QRandomGenerator::system()->generate64() | 1;
}

std::vector<const JournalEntry*> pointersTo(const std::vector<JournalEntry>& entries)
{
    std::vector<const JournalEntry*> pointers;
    pointers.reserve(entries.size());
    for (const JournalEntry& entry : entries)
        pointers.push_back(&entry);
    return pointers;
}

} // namespace

Journal::Journal(QString path, std::size_t maxWaiting)
    : file_(path), identities_(journal::JournalIdentities::besideJournal(path)),
      maxWaiting_(maxWaiting)
{
    // One in memory is a journal of its own too; a file's identity is read from it.
    if (inMemory()) {
        progress_.identity = newIdentity();
        identities_.add(progress_.identity);
    }
}

QString Journal::defaultPath()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/vorlen/journal");
}

void Journal::open()
{
    std::lock_guard rewriting(rewriting_);
    std::lock_guard lock(mutex_);
    if (inMemory() || file_.isOpen())
        return;
    file_.open();
    journal::JournalRecovery recovery(file_);
    recovery.read();
    recover(recovery);
}

void Journal::recover(journal::JournalRecovery& recovery)
{
    const journal::Progress& found = recovery.progress();
    progress_.nextSequence = std::max(progress_.nextSequence, found.nextSequence);
    progress_.loggedThrough = std::max(progress_.loggedThrough, found.loggedThrough);
    progress_.shownThrough = std::max(progress_.shownThrough, found.shownThrough);
    for (Waiting& waiting : recovery.entries()) {
        const bool unshown = waiting.entry.kind == JournalEntry::Kind::Alarm &&
                             waiting.entry.sequence > progress_.shownThrough;
        const bool unlogged = waiting.entry.sequence > progress_.loggedThrough;
        if (unshown || unlogged)
            liveBytes_ += waiting.recordBytes;
        if (unshown)
            unshown_.push_back(waiting);
        if (unlogged)
            unlogged_.push_back(std::move(waiting));
    }

    progress_.identity = found.identity;
    const bool identityIsNew = progress_.identity == 0;
    if (identityIsNew)
        progress_.identity = newIdentity();
    identities_.add(progress_.identity);
    // Damage goes, and a file of an older program gets its identity in front.
    if (recovery.damagedBytes() > 0 || (identityIsNew && file_.size() > 0))
        compact();
    emptyIfDone();
    if (compactionDue())
        compact();
}

bool Journal::appendAlarm(const QDateTime& received, QByteArrayView local, QByteArrayView mensagem)
{
    return append(JournalEntry::Kind::Alarm, received, local, mensagem);
}

bool Journal::appendProgramEntry(const QDateTime& received, QByteArrayView local,
                                 QByteArrayView mensagem)
{
    return append(JournalEntry::Kind::Program, received, local, mensagem);
}

bool Journal::append(JournalEntry::Kind kind, const QDateTime& received, QByteArrayView local,
                     QByteArrayView mensagem)
{
    JournalEntry entry;
    entry.kind = kind;
    entry.received = received;
    entry.local = local.first(std::min(local.size(), journal::maxLocalSize)).toByteArray();
    entry.mensagem =
        mensagem.first(std::min(mensagem.size(), journal::maxMensagemSize)).toByteArray();

    std::lock_guard lock(mutex_);
    entry.sequence = progress_.nextSequence++;
    QString failure;
    const qint64 recordBytes = store(entry, failure);
    entry.stored = failure.isEmpty();
    if (!released_)
        setStoring(failure);
    if (!entry.stored && kind == JournalEntry::Kind::Alarm)
        ++refused_;
    keepWaiting(std::move(entry), recordBytes);
    return recordBytes > 0 || (inMemory() && failure.isEmpty());
}

qint64 Journal::store(const JournalEntry& entry, QString& failure)
{
    if (unlogged_.size() >= maxWaiting_ || unshown_.size() >= maxWaiting_) {
        failure = QStringLiteral("mais de %1 alarmes aguardando").arg(maxWaiting_);
        return 0;
    }
    // A journal in memory keeps everything it is given.
    if (inMemory())
        return 0;
    if (!file_.isOpen()) {
        failure = QStringLiteral("the journal was let go");
        return 0;
    }
    QByteArray bytes;
    if (file_.size() == 0)
        bytes = journal::EncodeIdentity(progress_.identity, entry.sequence);
    const QByteArray record = journal::Encode(journal::RecordOf(entry));
    bytes += record;
    return file_.append(bytes, failure) ? record.size() : 0;
}

void Journal::keepWaiting(JournalEntry entry, qint64 recordBytes)
{
    // What could not be written is still shown and logged, from memory, as far as memory goes:
    // as many again as may wait in the file.
    const std::size_t memoryBound = 2 * maxWaiting_;
    liveBytes_ += recordBytes;
    if (entry.kind == JournalEntry::Kind::Alarm && unshown_.size() < memoryBound)
        unshown_.push_back({entry, recordBytes});
    if (unlogged_.size() < memoryBound)
        unlogged_.push_back({std::move(entry), recordBytes});
}

bool Journal::sync() noexcept
{
    std::lock_guard lock(mutex_);
    QString failure;
    if (file_.sync(failure))
        return true;
    setStoring(QStringLiteral("cannot sync: %1").arg(failure));
    return false;
}

void Journal::setStoring(const QString& failure)
{
    if (failure == storingFailure_)
        return;
    storingFailure_ = failure;
    if (storingObserver_)
        storingObserver_(failure.isEmpty(), failure);
}

bool Journal::isStoring() const
{
    std::lock_guard lock(mutex_);
    return storingFailure_.isEmpty();
}

QString Journal::storingFailure() const
{
    std::lock_guard lock(mutex_);
    return storingFailure_;
}

void Journal::setStoringObserver(std::function<void(bool, const QString&)> observer)
{
    std::lock_guard lock(mutex_);
    storingObserver_ = std::move(observer);
}

void Journal::writeMark(RecordKind kind, quint64 sequence)
{
    // An empty file holds nothing a mark could concern.
    if (!file_.isOpen() || file_.size() == 0)
        return;
    QString failure;
    // A mark that cannot be written costs only work: the entries it concerns are taken for
    // maybe logged, or shown again, after a restart.
    file_.append(journal::EncodeMark(kind, sequence), failure);
}

std::vector<JournalEntry> Journal::unshownAlarms() const
{
    std::lock_guard lock(mutex_);
    std::vector<JournalEntry> alarms;
    alarms.reserve(unshown_.size());
    for (const Waiting& waiting : unshown_)
        alarms.push_back(waiting.entry);
    return alarms;
}

void Journal::markShown(quint64 throughSequence)
{
    std::lock_guard lock(mutex_);
    dropThrough(unshown_, RecordKind::ShownThrough, throughSequence, progress_.shownThrough);
}

void Journal::dropThrough(std::deque<Waiting>& waiting, RecordKind mark, quint64 throughSequence,
                          quint64& throughMark)
{
    bool any = false;
    while (!waiting.empty() && waiting.front().entry.sequence <= throughSequence) {
        const Waiting& done = waiting.front();
        // Gone for good once the other side is done with it too (a program entry is never
        // shown).
        const bool other = &waiting == &unlogged_ ? done.entry.kind == JournalEntry::Kind::Alarm &&
                                                        done.entry.sequence > progress_.shownThrough
                                                  : done.entry.sequence > progress_.loggedThrough;
        if (!other)
            liveBytes_ -= done.recordBytes;
        waiting.pop_front();
        any = true;
    }
    throughMark = std::max(throughMark, throughSequence);
    if (!any)
        return;
    writeMark(mark, throughSequence);
    emptyIfDone();
}

std::vector<JournalEntry> Journal::unloggedEntries(std::size_t count) const
{
    std::lock_guard lock(mutex_);
    std::vector<JournalEntry> entries;
    const std::size_t taken = std::min(count, unlogged_.size());
    entries.reserve(taken);
    for (std::size_t i = 0; i < taken; ++i)
        entries.push_back(unlogged_[i].entry);
    return entries;
}

std::size_t Journal::unloggedCount() const
{
    std::lock_guard lock(mutex_);
    return unlogged_.size();
}

void Journal::markLogged(quint64 throughSequence)
{
    {
        std::lock_guard lock(mutex_);
        dropThrough(unlogged_, RecordKind::LoggedThrough, throughSequence, progress_.loggedThrough);
    }
    // The log's writer rewrites the file: neither the listener nor the window's thread waits for
    // it.
    compactIfDue();
}

void Journal::markMaybeLogged(quint64 throughSequence)
{
    std::lock_guard lock(mutex_);
    for (Waiting& waiting : unlogged_) {
        if (waiting.entry.sequence > throughSequence)
            break;
        waiting.entry.maybeLogged = true;
    }
}

void Journal::emptyIfDone()
{
    // Nothing in the file waits any more: its records are of no further use.
    if (!file_.isOpen() || liveBytes_ > 0 || file_.size() == 0)
        return;
    QString failure;
    if (file_.truncate(0, failure))
        ++fileGeneration_;
    else
        qCWarning(lcJournal).noquote() << QStringLiteral("cannot empty it: %1").arg(failure);
}

bool Journal::compactionDue() const
{
    // Rewritten once what is done with outweighs what waits (and passes a floor): a rewrite then
    // copies fewer bytes than it leaves behind, each of which was appended once, so however long
    // the queue that drains, rewriting never costs more than appending did.
    const qint64 done = file_.size() - liveBytes_;
    return file_.isOpen() && liveBytes_ > 0 && done > std::max(compactionBytes, liveBytes_);
}

void Journal::compact()
{
    if (journal::JournalCompaction(file_).rewrite(storedWaiting(), progress_))
        ++fileGeneration_;
}

void Journal::compactIfDue()
{
    // One rewrite at a time; a thread that finds one under way leaves the file to it.
    std::unique_lock rewriting(rewriting_, std::try_to_lock);
    if (!rewriting.owns_lock())
        return;
    std::vector<JournalEntry> waiting;
    journal::Progress progress;
    qint64 from = 0;
    quint64 generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (!compactionDue())
            return;
        // Copies share the texts: taking them costs no more than a count each.
        const std::vector<const JournalEntry*> stored = storedWaiting();
        waiting.reserve(stored.size());
        for (const JournalEntry* entry : stored)
            waiting.push_back(*entry);
        progress = progress_;
        from = file_.size();
        generation = fileGeneration_;
    }
    journal::JournalCompaction compaction(file_);
    if (!compaction.writeFresh(pointersTo(waiting), progress, from))
        return;
    qCDebug(lcJournal).noquote()
        << QStringLiteral("%1 waiting entries (%2 bytes) written to a fresh file in place of %3 "
                          "bytes; what came meanwhile goes behind them")
               .arg(waiting.size())
               .arg(compaction.size())
               .arg(from);
    if (catchUp(compaction, generation))
        finishCompaction(compaction, generation);
}

bool Journal::catchUp(journal::JournalCompaction& compaction, quint64 generation)
{
    // What the listener appended meanwhile is copied without the lock, until little is left for
    // the moment under it; a listener that keeps up with the copying gets the lock at the end all
    // the same.
    constexpr qint64 smallTail = 64 * 1024;
    for (int round = 0; round < 8; ++round) {
        qint64 end = 0;
        {
            std::lock_guard lock(mutex_);
            if (generation != fileGeneration_)
                return false;
            end = file_.size();
        }
        if (end - compaction.copiedThrough() <= smallTail)
            break;
        if (!compaction.catchUp(end))
            return false;
    }
    return true;
}

void Journal::finishCompaction(journal::JournalCompaction& compaction, quint64 generation)
{
    std::lock_guard lock(mutex_);
    // Emptied, let go or rewritten meanwhile: the fresh file holds what no longer is.
    if (generation != fileGeneration_)
        return;
    if (compaction.finish())
        ++fileGeneration_;
}

std::vector<const JournalEntry*> Journal::storedWaiting() const
{
    std::vector<const JournalEntry*> waiting;
    waiting.reserve(unlogged_.size() + unshown_.size());
    auto logged = unlogged_.begin();
    auto shown = unshown_.begin();
    while (logged != unlogged_.end() || shown != unshown_.end()) {
        const Waiting* next;
        if (shown == unshown_.end() ||
            (logged != unlogged_.end() && logged->entry.sequence <= shown->entry.sequence)) {
            next = &*logged;
            if (shown != unshown_.end() && shown->entry.sequence == logged->entry.sequence)
                ++shown;
            ++logged;
        } else {
            next = &*shown++;
        }
        if (next->recordBytes > 0)
            waiting.push_back(&next->entry);
    }
    return waiting;
}

void Journal::renewIdentity(Renewal why)
{
    std::lock_guard rewriting(rewriting_);
    std::lock_guard lock(mutex_);
    const quint64 former = progress_.identity;
    progress_.identity = newIdentity();
    identities_.add(progress_.identity);
    if (why == Renewal::AnotherDesks) {
        // Its alarms are the other desk's: the site's feed shows them again.
        identities_.forget(former);
        qCWarning(lcJournal).noquote()
            << QStringLiteral("the event log keeps the identity of %1 to another desk (a cloned "
                              "machine or a copied journal?); it goes on under a new identity")
                   .arg(path());
    } else {
        qCWarning(lcJournal).noquote()
            << QStringLiteral("the event log holds other entries under the numbers of %1 (a "
                              "journal brought back from a copy?); it goes on under a new "
                              "identity")
                   .arg(path());
    }
    if (file_.isOpen() && liveBytes_ > 0)
        compact();
}

std::vector<quint64> Journal::identities() const
{
    std::lock_guard lock(mutex_);
    return identities_.all();
}

void Journal::release() noexcept
{
    // A rewrite under way ends first: the next copy of the program may begin one of its own at
    // once, beside the same file.
    std::lock_guard rewriting(rewriting_);
    std::lock_guard lock(mutex_);
    released_ = true;
    ++fileGeneration_;
    file_.release();
}

} // namespace vorlen
