#pragma once

#include <QString>

namespace Firebird {
class IAttachment;
}

namespace vorlen {

class FbTransaction;

// One attachment (connection) to a database on a Firebird server. Starts out detached.
// Everything that was started on it (transactions, statements, cursors, blobs) must be ended
// or released before the attachment is.
class FbAttachment
{
public:
    FbAttachment() = default;
    ~FbAttachment();
    FbAttachment(const FbAttachment&) = delete;
    FbAttachment& operator=(const FbAttachment&) = delete;

    // database is "host:alias" or "host:/path/file.fdb". Texts travel as ISO 8859-1 and
    // statements use SQL dialect 3.
    void attach(const QString& database, const QString& userName, const QString& password);
    // Creates the database file and attaches to it.
    void create(const QString& database, const QString& userName, const QString& password);

    bool isAttached() const noexcept { return handle_ != nullptr; }

    // Asks the server whether the attachment still works; throws FbError when it does not.
    void ping();
    bool isAlive() noexcept;

    void detach();
    // Detaches and deletes the database file; only its owner may do so.
    void dropDatabase();
    // Lets go of the attachment without a word: detaches when the server still answers,
    // otherwise just frees the client's side of a dead connection.
    void release() noexcept;

    // Runs a statement that takes no parameters and returns no rows (DDL, for example).
    void executeImmediate(FbTransaction& transaction, const QString& sql);

    Firebird::IAttachment* handle() const noexcept { return handle_; }

private:
    enum class Mode
    {
        Attach,
        Create
    };
    void open(Mode mode, const QString& database, const QString& userName, const QString& password);

    Firebird::IAttachment* handle_ = nullptr;
};

} // namespace vorlen
