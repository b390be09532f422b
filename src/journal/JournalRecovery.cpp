#include "JournalRecovery.h"

#include "common/Diagnostics.h"
#include "journal/JournalFile.h"

#include <algorithm>

namespace vorlen::journal {

namespace {

// Read in pieces of this size: the file is never held in memory whole.
constexpr qsizetype readChunk = 256 * 1024;

} // namespace

JournalRecovery::JournalRecovery(JournalFile& file) : file_(file) {}

void JournalRecovery::read()
{
    for (;;) {
        if (wantsMore()) {
            readMore();
            continue;
        }
        if (position_ >= buffer_.size() || !takeNext())
            break;
    }
    buffer_ = QByteArray();
    if (damaged_ > 0)
        qCWarning(lcJournal).noquote()
            << QStringLiteral("%1 holds %2 damaged bytes; they are skipped, and the records after "
                              "them kept")
                   .arg(file_.path())
                   .arg(damaged_);
    file_.setSize(wholeEnd_);
}

bool JournalRecovery::wantsMore() const noexcept
{
    // At least one record of the largest size at hand, or the end of the file.
    return !atEnd_ && buffer_.size() - position_ < maxRecordSize;
}

void JournalRecovery::readMore()
{
    buffer_.remove(0, position_);
    bufferStart_ += position_;
    position_ = 0;
    const qsizetype had = buffer_.size();
    buffer_.resize(had + readChunk);
    const qsizetype got = file_.readAt(bufferStart_ + had, buffer_.data() + had, readChunk);
    buffer_.resize(had + got);
    atEnd_ = got == 0;
}

bool JournalRecovery::takeNext()
{
    const Decoded decoded = Decode(QByteArrayView(buffer_).sliced(position_), atEnd_);
    switch (decoded.status) {
    case Decoded::Status::NeedMore:
        // Only before the end: read on.
        return true;
    case Decoded::Status::Torn:
        cutOffTornTail(decoded.size);
        return false;
    case Decoded::Status::Damaged:
        damaged_ += decoded.size;
        position_ += decoded.size;
        return true;
    case Decoded::Status::Whole:
        take(decoded.record, decoded.size);
        position_ += decoded.size;
        wholeEnd_ = bufferStart_ + position_;
        return true;
    }
    return true;
}

void JournalRecovery::take(const Record& record, qsizetype size)
{
    switch (record.kind) {
    case RecordKind::Alarm:
    case RecordKind::Program: {
        JournalEntry entry = EntryOf(record);
        entry.maybeLogged = true;
        entries_.push_back({std::move(entry), size});
        progress_.nextSequence = std::max(progress_.nextSequence, record.sequence + 1);
        break;
    }
    case RecordKind::LoggedThrough:
    case RecordKind::ShownThrough: {
        // A mark only ever follows the entry it names: one beyond every entry so far would take
        // entries still to come for done, so it is no mark of ours.
        if (record.sequence >= progress_.nextSequence) {
            qCWarning(lcJournal).noquote()
                << QStringLiteral("%1 holds a mark through %2, beyond its last entry %3; it is "
                                  "left out")
                       .arg(file_.path())
                       .arg(record.sequence)
                       .arg(progress_.nextSequence - 1);
            damaged_ += size;
            break;
        }
        quint64& through = record.kind == RecordKind::LoggedThrough ? progress_.loggedThrough
                                                                    : progress_.shownThrough;
        through = std::max(through, record.sequence);
        break;
    }
    case RecordKind::Identity:
        progress_.identity = record.journal;
        progress_.nextSequence = std::max(progress_.nextSequence, record.sequence);
        break;
    }
}

void JournalRecovery::cutOffTornTail(qint64 torn)
{
    qCWarning(lcJournal).noquote()
        << QStringLiteral("%1 ends in %2 bytes that are no whole record (a write cut short); "
                          "they are left out")
               .arg(file_.path())
               .arg(torn);
    QString failure;
    if (!file_.truncate(wholeEnd_, failure))
        qCWarning(lcJournal).noquote() << QStringLiteral("cannot cut it short: %1").arg(failure);
}

} // namespace vorlen::journal
