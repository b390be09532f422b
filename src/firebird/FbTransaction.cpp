#include "FbTransaction.h"

#include "FbAttachment.h"
#include "FbClient.h"
#include "FbStatus.h"
#include "common/Error.h"

#include <firebird/Interface.h>

namespace vorlen {

FbTransaction::~FbTransaction()
{
    release();
}

void FbTransaction::start()
{
    if (handle_)
        throw Error(QStringLiteral("Transaction is already active"));
    if (!attachment_.isAttached())
        throw Error(QStringLiteral("The database is not attached"));

    FbStatus status;
    Firebird::IXpbBuilder* tpb =
        FbClient::util()->getXpbBuilder(status.status(), Firebird::IXpbBuilder::TPB, nullptr, 0);
    status.check();
    struct TpbGuard
    {
        Firebird::IXpbBuilder* builder;
        ~TpbGuard() { builder->dispose(); }
    } guard{tpb};

    if (kind_ == Kind::ReadOnlySnapshot) {
        tpb->insertTag(status.status(), isc_tpb_concurrency);
        tpb->insertTag(status.status(), isc_tpb_nowait);
        tpb->insertTag(status.status(), isc_tpb_read);
    } else {
        tpb->insertTag(status.status(), isc_tpb_read_committed);
        tpb->insertTag(status.status(), isc_tpb_rec_version);
        tpb->insertTag(status.status(), isc_tpb_nowait);
        tpb->insertTag(status.status(), isc_tpb_write);
    }
    const unsigned length = tpb->getBufferLength(status.status());
    const unsigned char* buffer = tpb->getBuffer(status.status());
    status.check();

    Firebird::ITransaction* transaction =
        attachment_.handle()->startTransaction(status.status(), length, buffer);
    if (status.failed() && transaction) {
        transaction->release();
        transaction = nullptr;
    }
    status.check();
    handle_ = transaction;
}

void FbTransaction::requireActive() const
{
    if (!handle_)
        throw Error(QStringLiteral("Transaction is not active"));
}

void FbTransaction::commit()
{
    requireActive();
    FbStatus status;
    handle_->commit(status.status());
    // Only a successful commit ends the transaction and frees its interface; after a failed
    // one the transaction is still there for a rollback.
    status.check();
    handle_ = nullptr;
}

void FbTransaction::commitRetaining()
{
    requireActive();
    FbStatus status;
    handle_->commitRetaining(status.status());
    status.check();
}

void FbTransaction::rollback()
{
    requireActive();
    FbStatus status;
    handle_->rollback(status.status());
    if (status.failed()) {
        // A transaction that cannot even be rolled back (the connection is gone) is of no
        // further use; the server undoes it when it notices the lost attachment.
        handle_->release();
        handle_ = nullptr;
    }
    status.check();
    handle_ = nullptr;
}

void FbTransaction::release() noexcept
{
    if (!handle_)
        return;
    FbStatus status;
    handle_->rollback(status.status());
    if (status.failed())
        handle_->release();
    handle_ = nullptr;
}

} // namespace vorlen
