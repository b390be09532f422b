#pragma once

#include <QByteArray>
#include <QString>

namespace Firebird {
class IAttachment;
}

namespace vorlen {

class FbTransaction;

// How the client reaches the server.
struct FbWire
{
    // Only a connection that is encrypted on the wire and authenticated by SRP is kept; the
    // attach fails with a message that says so otherwise. For a server off this machine.
    bool secure = false;
    // Seconds that the TCP connect may take; 0 leaves the client's own limit (minutes).
    unsigned connectTimeoutSeconds = 0;
    // Seconds after which a connection that gets no answer from the other machine at all (not
    // even the acknowledgement of its data) counts as lost; 0 leaves it to the system, which
    // takes a quarter of an hour. The client itself waits for an answer for ever.
    unsigned silenceTimeoutSeconds = 0;

    // The client configuration that the attach passes for this wire (firebird.conf syntax,
    // one line each): SRP the only login offered, on any wire; wire encryption required when
    // secure, otherwise left to the server.
    QByteArray clientConfig() const;
};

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

    // database is "host:alias", "host/port:alias" or "host:/path/file.fdb". Texts travel as
    // ISO 8859-1 and statements use SQL dialect 3.
    void attach(const QString& database, const QString& userName, const QString& password,
                const FbWire& wire = {});
    // Creates the database file and attaches to it.
    void create(const QString& database, const QString& userName, const QString& password);

    bool isAttached() const noexcept { return handle_ != nullptr; }

    // The client library's socket of this attachment, found when it attached with a silence
    // limit; -1 when it was not found (or none was asked for).
    int socket() const noexcept { return socket_; }
    // Seconds without an answer after which a call counts the connection as lost (FbWire); 0
    // for none.
    unsigned silenceLimit() const noexcept { return silenceLimit_; }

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
    // How the attachment reaches its server; the events' connection keeps to it too.
    const FbWire& wire() const noexcept { return wire_; }

private:
    enum class Mode
    {
        Attach,
        Create
    };
    void open(Mode mode, const QString& database, const QString& userName, const QString& password,
              const FbWire& wire);
    // Asks the server how this attachment came in; throws when not encrypted or not by SRP.
    void checkSecureWire(const QString& database);

    Firebird::IAttachment* handle_ = nullptr;
    int socket_ = -1;
    unsigned silenceLimit_ = 0;
    FbWire wire_;
};

} // namespace vorlen
