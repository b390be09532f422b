#pragma once

#include "FbCursor.h"
#include "NamedParameters.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <firebird/Interface.h>
#include <vector>

namespace vorlen {

class FbAttachment;
class FbTransaction;

// A statement with named parameters (":NAME"), prepared on the server once and then run as
// often as needed, in any transaction of its attachment. Parameters are set by name after
// prepare(); a parameter that was not set is NULL. Must be released before its attachment.
class FbStatement
{
public:
    FbStatement(FbAttachment& attachment, const QString& sql);
    ~FbStatement();
    FbStatement(const FbStatement&) = delete;
    FbStatement& operator=(const FbStatement&) = delete;

    const QString& sql() const noexcept { return sql_; }

    bool isPrepared() const noexcept { return handle_ != nullptr; }
    void prepare(FbTransaction& transaction);
    // Drops the prepared statement without a word (also on a dead connection).
    void release() noexcept;

    // The declared length of a text parameter, in bytes (one per ISO 8859-1 character).
    unsigned parameterLength(const QString& name) const;

    void clearParameters();
    void setNull(const QString& name);
    // Sent in whole seconds; the fraction is dropped. An invalid QDateTime sets NULL.
    void setTimestamp(const QString& name, const QDateTime& value);
    // Sent as ISO 8859-1 bytes; an empty text stays empty, it is not NULL. A text longer than the
    // parameter's declared length is refused with an Error.
    void setText(const QString& name, const QString& value);
    // For SMALLINT, INTEGER and BIGINT parameters; a value that does not fit is refused.
    void setInteger(const QString& name, qint64 value);
    void setBytes(const QString& name, const QByteArray& value);
    // Writes the bytes as a new blob in the transaction and binds it.
    void setBlob(const QString& name, FbTransaction& transaction, const QByteArray& value);
    void setBlobId(const QString& name, const ISC_QUAD& id);

    // Runs a statement that returns no rows; returns the number of rows it changed.
    quint64 execute(FbTransaction& transaction);
    FbCursor openCursor(FbTransaction& transaction);

    Firebird::IStatement* handle() const noexcept { return handle_; }

private:
    struct Parameter
    {
        unsigned type;
        unsigned length;
        unsigned offset;
        unsigned nullOffset;
        unsigned charSet;
    };

    // The parameters at every position of a name; throws for a name the text does not use.
    std::vector<const Parameter*> parametersNamed(const QString& name) const;
    void setNotNull(const Parameter& parameter);

    FbAttachment& attachment_;
    QString sql_;
    NamedParameters parsed_;
    Firebird::IStatement* handle_ = nullptr;
    Firebird::IMessageMetadata* input_ = nullptr;
    std::vector<Parameter> parameters_;
    std::vector<unsigned char> buffer_;
};

} // namespace vorlen
