/*
 * Turns the raw row messages of a result set into Qt values. The constructor records where each
 * column lies in the message, fetch() overwrites the one shared buffer with the next row, and the
 * getters decode from that buffer on demand. They go through current(), which demands a fetched
 * row and a fitting column type, so fetch() must have returned true first.
 */
#include "FbCursor.h"

#include "FbBlob.h"
#include "FbClient.h"
#include "FbStatus.h"
#include "FbTransaction.h"
#include "common/Error.h"

#include <algorithm>
#include <cstring>

namespace vorlen {

namespace {

// Copies the value out, because a column's place in the byte buffer need not be aligned for T.
template <typename T> T load(const unsigned char* p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

QDate decodeDate(ISC_DATE date)
{
    unsigned year = 0, month = 0, day = 0;
    FbClient::util()->decodeDate(date, &year, &month, &day);
    return QDate(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day));
}

// The part below a millisecond is dropped: 1234 fractions become 123 ms.
QTime decodeTime(ISC_TIME time)
{
    unsigned hours = 0, minutes = 0, seconds = 0, fractions = 0;
    FbClient::util()->decodeTime(time, &hours, &minutes, &seconds, &fractions);
    // Fractions are tenths of a millisecond.
    return QTime(static_cast<int>(hours), static_cast<int>(minutes), static_cast<int>(seconds),
                 static_cast<int>(fractions / 10));
}

} // namespace

FbCursor::FbCursor(FbTransaction& transaction, Firebird::IResultSet* resultSet,
                   Firebird::IMessageMetadata* metadata)
    : transaction_(&transaction), resultSet_(resultSet), metadata_(metadata)
{
    FbStatus status;
    const unsigned count = metadata_->getCount(status.status());
    status.check();
    columns_.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        Column column;
        column.name = QString::fromUtf8(metadata_->getAlias(status.status(), i));
        // The lowest bit only marks a nullable column. Without it the type compares equal to the
        // SQL_ constants: 449 becomes 448, SQL_VARYING.
        column.type = metadata_->getType(status.status(), i) & ~1u;
        column.length = metadata_->getLength(status.status(), i);
        column.offset = metadata_->getOffset(status.status(), i);
        column.nullOffset = metadata_->getNullOffset(status.status(), i);
        column.scale = metadata_->getScale(status.status(), i);
        status.check();
        columns_.push_back(column);
    }
    // Holds exactly one row; the offsets recorded above count from its start.
    buffer_.resize(metadata_->getMessageLength(status.status()));
    status.check();
}

FbCursor::FbCursor(FbCursor&& other) noexcept
    : transaction_(other.transaction_), resultSet_(other.resultSet_), metadata_(other.metadata_),
      columns_(std::move(other.columns_)), buffer_(std::move(other.buffer_)), hasRow_(other.hasRow_)
{
    // The moved-from cursor must own nothing, or both destructors would close the same result set.
    other.resultSet_ = nullptr;
    other.metadata_ = nullptr;
    other.hasRow_ = false;
}

FbCursor::~FbCursor()
{
    if (resultSet_) {
        FbStatus status;
        resultSet_->close(status.status());
        // Closing gives up the interface when it succeeds. An error is swallowed here, since a
        // destructor must not throw; call close() to learn of it.
        if (status.failed())
            resultSet_->release();
    }
    if (metadata_)
        metadata_->release();
}

bool FbCursor::fetch()
{
    if (!resultSet_)
        throw Error(QStringLiteral("The cursor is closed"));
    FbStatus status;
    const int result = resultSet_->fetchNext(status.status(), buffer_.data());
    status.check();
    // After the last row this turns false, so the getters throw rather than serve stale bytes.
    hasRow_ = result == Firebird::IStatus::RESULT_OK;
    return hasRow_;
}

void FbCursor::close()
{
    hasRow_ = false;
    if (!resultSet_)
        return;
    FbStatus status;
    resultSet_->close(status.status());
    if (status.failed()) {
        // Released and cleared before check() throws, so that the destructor does not close it
        // again. A second close() does nothing.
        resultSet_->release();
        resultSet_ = nullptr;
    }
    status.check();
    resultSet_ = nullptr;
}

const QString& FbCursor::columnName(unsigned column) const
{
    if (column >= columns_.size())
        throw Error(QStringLiteral("No column %1").arg(column));
    return columns_[column].name;
}

unsigned FbCursor::columnIndex(const QString& name) const
{
    // Case is ignored, and of several columns with the same name the first wins.
    for (unsigned i = 0; i < columns_.size(); ++i) {
        if (columns_[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    throw Error(QStringLiteral("Column %1 not found").arg(name));
}

const FbCursor::Column& FbCursor::current(unsigned column, const char* wanted,
                                          std::initializer_list<unsigned> types) const
{
    if (!hasRow_)
        throw Error(QStringLiteral("No current row"));
    const Column& c = columns_.at(column);
    // An empty list of types accepts any column, as isNull() needs.
    if (types.size() != 0 && std::find(types.begin(), types.end(), c.type) == types.end())
        throw Error(QStringLiteral("Column %1 is not %2").arg(c.name, QLatin1String(wanted)));
    return c;
}

bool FbCursor::isNull(unsigned column) const
{
    const Column& c = current(column, "", {});
    // The null flag is a short of its own in the message, apart from the value; anything but 0
    // means NULL.
    return load<short>(buffer_.data() + c.nullOffset) != 0;
}

QDateTime FbCursor::timestamp(unsigned column) const
{
    const Column& c = current(column, "a date or time", {SQL_TIMESTAMP, SQL_TYPE_DATE});
    if (isNull(column))
        return {};
    if (c.type == SQL_TYPE_DATE)
        return QDateTime(decodeDate(load<ISC_DATE>(data(c))), QTime(0, 0));
    const auto value = load<ISC_TIMESTAMP>(data(c));
    return QDateTime(decodeDate(value.timestamp_date), decodeTime(value.timestamp_time));
}

QByteArray FbCursor::bytes(unsigned column) const
{
    const Column& c = current(column, "a text", {SQL_TEXT, SQL_VARYING});
    if (isNull(column))
        return {};
    // A VARCHAR starts with its length in two bytes. A CHAR has none and comes at full width with
    // its padding: "AB" gives 2 bytes from a VARCHAR(5), but 5 from a single-byte CHAR(5).
    if (c.type == SQL_VARYING) {
        const auto length = load<unsigned short>(data(c));
        return QByteArray(reinterpret_cast<const char*>(data(c)) + sizeof(unsigned short), length);
    }
    return QByteArray(reinterpret_cast<const char*>(data(c)), c.length);
}

QString FbCursor::text(unsigned column) const
{
    return QString::fromLatin1(bytes(column));
}

// NULL reads as 0, so a caller who must tell the two apart asks isNull() first.
qint64 FbCursor::integer(unsigned column) const
{
    const Column& c = current(column, "an integer", {SQL_SHORT, SQL_LONG, SQL_INT64});
    if (isNull(column))
        return 0;
    // A scaled number is stored as a whole one: 12.34 with scale -2 is 1234, which would be wrong
    // by a factor of 100 if returned.
    if (c.scale != 0)
        throw Error(QStringLiteral("Column %1 is not an integer").arg(c.name));
    switch (c.type) {
    case SQL_SHORT:
        return load<short>(data(c));
    case SQL_LONG:
        return load<ISC_LONG>(data(c));
    default:
        return load<ISC_INT64>(data(c));
    }
}

// Does not look at the null flag; blob() tests it before using the id.
ISC_QUAD FbCursor::blobId(unsigned column) const
{
    const Column& c = current(column, "a blob", {SQL_BLOB});
    return load<ISC_QUAD>(data(c));
}

QByteArray FbCursor::blob(unsigned column) const
{
    const ISC_QUAD id = blobId(column);
    if (isNull(column))
        return {};
    // Reads through the cursor's transaction, which must still be active.
    return FbBlob::read(*transaction_, id);
}

} // namespace vorlen
