#include "FbAttachment.h"

#include "FbClient.h"
#include "FbStatus.h"
#include "FbTransaction.h"
#include "common/Error.h"

#include <firebird/Interface.h>

namespace vorlen {

namespace {
constexpr unsigned sqlDialect = 3;
constexpr const char* characterSet = "ISO8859_1";
} // namespace

FbAttachment::~FbAttachment()
{
    release();
}

void FbAttachment::attach(const QString& database, const QString& userName, const QString& password)
{
    open(Mode::Attach, database, userName, password);
}

void FbAttachment::create(const QString& database, const QString& userName, const QString& password)
{
    open(Mode::Create, database, userName, password);
}

void FbAttachment::open(Mode mode, const QString& database, const QString& userName,
                        const QString& password)
{
    if (handle_)
        throw Error(QStringLiteral("The database is already attached"));

    FbStatus status;
    Firebird::IXpbBuilder* dpb =
        FbClient::util()->getXpbBuilder(status.status(), Firebird::IXpbBuilder::DPB, nullptr, 0);
    status.check();
    struct DpbGuard
    {
        Firebird::IXpbBuilder* builder;
        ~DpbGuard() { builder->dispose(); }
    } guard{dpb};

    const QByteArray user = userName.toUtf8();
    const QByteArray secret = password.toUtf8();
    dpb->insertString(status.status(), isc_dpb_user_name, user.constData());
    dpb->insertString(status.status(), isc_dpb_password, secret.constData());
    dpb->insertString(status.status(), isc_dpb_lc_ctype, characterSet);
    dpb->insertInt(status.status(), isc_dpb_sql_dialect, sqlDialect);
    if (mode == Mode::Create) {
        dpb->insertInt(status.status(), isc_dpb_page_size, 8192);
        dpb->insertString(status.status(), isc_dpb_set_db_charset, characterSet);
    }
    status.check();

    const QByteArray name = database.toLocal8Bit();
    const unsigned length = dpb->getBufferLength(status.status());
    const unsigned char* buffer = dpb->getBuffer(status.status());
    status.check();

    Firebird::IProvider* provider = FbClient::provider();
    Firebird::IAttachment* attachment =
        mode == Mode::Create
            ? provider->createDatabase(status.status(), name.constData(), length, buffer)
            : provider->attachDatabase(status.status(), name.constData(), length, buffer);
    if (status.failed() && attachment) {
        attachment->release();
        attachment = nullptr;
    }
    status.check();
    handle_ = attachment;
}

void FbAttachment::ping()
{
    if (!handle_)
        throw Error(QStringLiteral("The database is not attached"));
    FbStatus status;
    handle_->ping(status.status());
    status.check();
}

bool FbAttachment::isAlive() noexcept
{
    try {
        ping();
        return true;
    } catch (...) {
        return false;
    }
}

void FbAttachment::detach()
{
    if (!handle_)
        return;
    FbStatus status;
    handle_->detach(status.status());
    // A successful detach frees the interface; a failed one leaves it to us.
    status.check();
    handle_ = nullptr;
}

void FbAttachment::dropDatabase()
{
    if (!handle_)
        throw Error(QStringLiteral("The database is not attached"));
    FbStatus status;
    handle_->dropDatabase(status.status());
    status.check();
    handle_ = nullptr;
}

void FbAttachment::release() noexcept
{
    if (!handle_)
        return;
    FbStatus status;
    handle_->detach(status.status());
    if (status.failed())
        handle_->release();
    handle_ = nullptr;
}

void FbAttachment::executeImmediate(FbTransaction& transaction, const QString& sql)
{
    if (!handle_)
        throw Error(QStringLiteral("The database is not attached"));
    const QByteArray text = sql.toLatin1();
    FbStatus status;
    handle_->execute(status.status(), transaction.handle(), text.size(), text.constData(),
                     sqlDialect, nullptr, nullptr, nullptr, nullptr);
    status.check();
}

} // namespace vorlen
