/*
 * Copies whole byte arrays into and out of blobs, segment by segment. Both directions need an
 * active transaction on an attached database, open the blob there and hand it to a guard. The
 * explicit close() at the end reports errors; when an exception leaves earlier, the guard cancels
 * the blob instead.
 */
#include "FbBlob.h"

#include "FbAttachment.h"
#include "FbStatus.h"
#include "FbTransaction.h"
#include "common/Error.h"

#include <algorithm>

namespace vorlen {

namespace {

// Owns an open blob until it is closed; a blob left open by an error is cancelled.
class OpenBlob
{
public:
    explicit OpenBlob(Firebird::IBlob* blob) : blob_(blob) {}
    ~OpenBlob()
    {
        if (!blob_)
            return;
        FbStatus status;
        blob_->cancel(status.status());
        // A successful cancel gives up the interface as well, so release() is needed only when it
        // fails.
        if (status.failed())
            blob_->release();
    }
    OpenBlob(const OpenBlob&) = delete;
    OpenBlob& operator=(const OpenBlob&) = delete;

    Firebird::IBlob* operator->() const { return blob_; }

    void close()
    {
        FbStatus status;
        blob_->close(status.status());
        status.check();
        // Cleared only after the check: if closing fails, the destructor still cancels the blob.
        blob_ = nullptr;
    }

private:
    Firebird::IBlob* blob_;
};

void requireActive(const FbTransaction& transaction)
{
    if (!transaction.isActive())
        throw Error(QStringLiteral("Transaction is not active"));
    if (!transaction.attachment().isAttached())
        throw Error(QStringLiteral("The database is not attached"));
}

} // namespace

ISC_QUAD FbBlob::write(FbTransaction& transaction, const QByteArray& bytes)
{
    requireActive(transaction);
    FbStatus status;
    ISC_QUAD id{};
    Firebird::IBlob* created = transaction.attachment().handle()->createBlob(
        status.status(), transaction.handle(), &id, 0, nullptr);
    status.check();
    OpenBlob blob(created);

    // Segments are limited to 64 KiB each.
    constexpr qsizetype segment = 32 * 1024;
    // 70000 bytes go out as 32768, 32768 and 4464. An empty array sends no segment and leaves an
    // empty blob.
    for (qsizetype offset = 0; offset < bytes.size(); offset += segment) {
        const qsizetype length = std::min(segment, bytes.size() - offset);
        blob->putSegment(status.status(), static_cast<unsigned>(length),
                         bytes.constData() + offset);
        status.check();
    }
    blob.close();
    return id;
}

QByteArray FbBlob::read(FbTransaction& transaction, const ISC_QUAD& id)
{
    requireActive(transaction);
    FbStatus status;
    ISC_QUAD blobId = id;
    Firebird::IBlob* opened = transaction.attachment().handle()->openBlob(
        status.status(), transaction.handle(), &blobId, 0, nullptr);
    status.check();
    OpenBlob blob(opened);

    QByteArray bytes;
    char buffer[16 * 1024];
    for (;;) {
        unsigned length = 0;
        const int result = blob->getSegment(status.status(), sizeof buffer, buffer, &length);
        status.check();
        // A segment larger than the buffer arrives in pieces over several calls, which is not an
        // error; only RESULT_NO_DATA ends the loop.
        if (result == Firebird::IStatus::RESULT_NO_DATA)
            break;
        bytes.append(buffer, length);
    }
    blob.close();
    return bytes;
}

} // namespace vorlen
