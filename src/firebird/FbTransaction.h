#pragma once

namespace Firebird {
class ITransaction;
}

namespace vorlen {

class FbAttachment;

// A transaction on an attachment. The ordinary kind is started with read_committed,
// rec_version, nowait and read-write: every statement sees what others have committed, reads
// past another transaction's pending update instead of waiting, and a lock conflict fails at
// once. A read-only snapshot sees the database as it was when it started, however long it runs.
class FbTransaction
{
public:
    enum class Kind
    {
        ReadCommitted,
        ReadOnlySnapshot
    };

    explicit FbTransaction(FbAttachment& attachment, Kind kind = Kind::ReadCommitted)
        : attachment_(attachment), kind_(kind)
    {}
    ~FbTransaction();
    FbTransaction(const FbTransaction&) = delete;
    FbTransaction& operator=(const FbTransaction&) = delete;

    void start();
    bool isActive() const noexcept { return handle_ != nullptr; }

    // These throw FbError; commit and rollback of a transaction that is not active throw
    // "Transaction is not active".
    void commit();
    void commitRetaining();
    void rollback();

    // Ends the transaction without a word: rolls back when the server still answers, otherwise
    // just frees the client's side.
    void release() noexcept;

    Firebird::ITransaction* handle() const noexcept { return handle_; }
    FbAttachment& attachment() const noexcept { return attachment_; }

private:
    void requireActive() const;

    FbAttachment& attachment_;
    Kind kind_;
    Firebird::ITransaction* handle_ = nullptr;
};

} // namespace vorlen
