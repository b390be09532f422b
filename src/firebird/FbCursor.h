#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <firebird/Interface.h>
#include <initializer_list>
#include <vector>

namespace vorlen {

class FbTransaction;

// The rows of an open query, fetched one at a time from the server. A value is read from the
// current row by column position; columnIndex() finds a position by the column's name or alias.
// The cursor must be closed (or destroyed) before its transaction ends.
class FbCursor
{
public:
    // Takes over the result set and its row description.
    FbCursor(FbTransaction& transaction, Firebird::IResultSet* resultSet,
             Firebird::IMessageMetadata* metadata);
    ~FbCursor();
    FbCursor(FbCursor&& other) noexcept;
    FbCursor(const FbCursor&) = delete;
    FbCursor& operator=(const FbCursor&) = delete;
    FbCursor& operator=(FbCursor&&) = delete;

    // Moves to the next row; false when there is none.
    bool fetch();
    void close();
    bool isOpen() const noexcept { return resultSet_ != nullptr; }

    unsigned columnCount() const noexcept { return static_cast<unsigned>(columns_.size()); }
    const QString& columnName(unsigned column) const;
    // Throws Error for a name that the query does not return.
    unsigned columnIndex(const QString& name) const;

    bool isNull(unsigned column) const;
    // Local date and time; an invalid QDateTime for NULL.
    QDateTime timestamp(unsigned column) const;
    // The stored bytes of a CHAR or VARCHAR value, or of a row key (RDB$DB_KEY); empty for NULL.
    QByteArray bytes(unsigned column) const;
    // A CHAR or VARCHAR value read as ISO 8859-1 text.
    QString text(unsigned column) const;
    qint64 integer(unsigned column) const;
    ISC_QUAD blobId(unsigned column) const;
    // The bytes of a blob; empty for NULL.
    QByteArray blob(unsigned column) const;

private:
    struct Column
    {
        QString name;
        unsigned type;
        unsigned length;
        unsigned offset;
        unsigned nullOffset;
        int scale;
    };

    const Column& current(unsigned column, const char* wanted,
                          std::initializer_list<unsigned> types) const;
    const unsigned char* data(const Column& column) const { return buffer_.data() + column.offset; }

    FbTransaction* transaction_;
    Firebird::IResultSet* resultSet_;
    Firebird::IMessageMetadata* metadata_;
    std::vector<Column> columns_;
    std::vector<unsigned char> buffer_;
    bool hasRow_ = false;
};

} // namespace vorlen
