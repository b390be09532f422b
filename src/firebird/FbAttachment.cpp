#include "FbAttachment.h"

#include "FbClient.h"
#include "FbCursor.h"
#include "FbError.h"
#include "FbStatement.h"
#include "FbStatus.h"
#include "FbTransaction.h"
#include "TcpSilence.h"
#include "common/Error.h"

#include <firebird/Interface.h>
#include <set>

namespace vorlen {

namespace {
constexpr unsigned sqlDialect = 3;
constexpr const char* characterSet = "ISO8859_1";

// Legacy_Auth, which the client would otherwise offer too, sends a weak hash of the password and
// gives no key to encrypt the wire with.
constexpr const char* srpPlugins = "Srp256, Srp";

QString refusalText(const QString& database, const QString& cause)
{
    return QStringLiteral("The connection to %1 is refused: off this machine it has to be "
                          "encrypted on the wire and authenticated by SRP (%2)")
        .arg(database, cause);
}

// What the client or the server says when the two ends do not agree on encryption.
bool isSecurityRefusal(const FbError& error)
{
    return error.hasCode(isc_wirecrypt_incompatible) || error.hasCode(isc_miss_wirecrypt);
}
} // namespace

QByteArray FbWire::clientConfig() const
{
    // SRP only, to this machine's server too: a process that took the port while the server was
    // down could otherwise ask for Legacy_Auth's hash. Encryption is this wire's own demand.
    const QByteArray plugins = QByteArrayLiteral("AuthClient = ") + srpPlugins + '\n';
    return secure ? QByteArrayLiteral("WireCrypt = Required\n") + plugins : plugins;
}

FbAttachment::~FbAttachment()
{
    release();
}

void FbAttachment::attach(const QString& database, const QString& userName, const QString& password,
                          const FbWire& wire)
{
    open(Mode::Attach, database, userName, password, wire);
    if (!wire.secure)
        return;
    try {
        checkSecureWire(database);
    } catch (...) {
        release();
        throw;
    }
}

void FbAttachment::create(const QString& database, const QString& userName, const QString& password)
{
    open(Mode::Create, database, userName, password, {});
}

void FbAttachment::open(Mode mode, const QString& database, const QString& userName,
                        const QString& password, const FbWire& wire)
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
    const QByteArray config = wire.clientConfig();
    if (!config.isEmpty())
        dpb->insertString(status.status(), isc_dpb_config, config.constData());
    if (wire.connectTimeoutSeconds > 0)
        dpb->insertInt(status.status(), isc_dpb_connect_timeout,
                       static_cast<int>(wire.connectTimeoutSeconds));
    if (mode == Mode::Create) {
        dpb->insertInt(status.status(), isc_dpb_page_size, 8192);
        dpb->insertString(status.status(), isc_dpb_set_db_charset, characterSet);
    }
    status.check();

    const QByteArray name = database.toLocal8Bit();
    const unsigned length = dpb->getBufferLength(status.status());
    const unsigned char* buffer = dpb->getBuffer(status.status());
    status.check();

    // Only the connection that this attach opens is new; the rest of the program opens none.
    const std::set<int> connectionsBefore =
        wire.silenceTimeoutSeconds > 0 ? tcpConnections() : std::set<int>{};
    Firebird::IProvider* provider = FbClient::provider();
    Firebird::IAttachment* attachment =
        mode == Mode::Create
            ? provider->createDatabase(status.status(), name.constData(), length, buffer)
            : provider->attachDatabase(status.status(), name.constData(), length, buffer);
    if (status.failed() && attachment) {
        attachment->release();
        attachment = nullptr;
    }
    if (status.failed() && wire.secure) {
        FbError error(status.status());
        if (isSecurityRefusal(error))
            throw FbRefusedError(refusalText(database, error.message()),
                                 FbRefusedError::Lack::WireEncryption);
        throw error;
    }
    status.check();
    handle_ = attachment;
    wire_ = wire;
    if (wire.silenceTimeoutSeconds > 0)
        limitSilence(connectionsBefore, wire.silenceTimeoutSeconds);
}

void FbAttachment::checkSecureWire(const QString& database)
{
    // The client was told to require both; asking the server as well keeps the promise even
    // where a client configuration of the machine would override the attach's own.
    FbTransaction transaction(*this);
    transaction.start();
    FbStatement query(*this, QStringLiteral("select rdb$get_context('SYSTEM', 'WIRE_ENCRYPTED'),\n"
                                            "       a.mon$auth_method\n"
                                            "from mon$attachments a\n"
                                            "where a.mon$attachment_id = current_connection"));
    query.prepare(transaction);
    QString encrypted;
    QString method;
    {
        FbCursor cursor = query.openCursor(transaction);
        if (cursor.fetch()) {
            encrypted = cursor.text(0).trimmed();
            method = cursor.text(1).trimmed();
        }
    }
    query.release();
    transaction.commit();
    if (encrypted != QLatin1String("TRUE"))
        throw FbRefusedError(refusalText(database, QStringLiteral("the wire is not encrypted")),
                             FbRefusedError::Lack::WireEncryption);
    if (method != QLatin1String("Srp") && method != QLatin1String("Srp256"))
        throw FbRefusedError(
            refusalText(database,
                        QStringLiteral("the login went through %1")
                            .arg(method.isEmpty() ? QStringLiteral("an unknown method") : method)),
            FbRefusedError::Lack::SrpLogin);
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
