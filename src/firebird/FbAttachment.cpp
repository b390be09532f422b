#include "FbAttachment.h"

#include "FbClient.h"
#include "FbCursor.h"
#include "FbError.h"
#include "FbSilenceWatch.h"
#include "FbStatement.h"
#include "FbStatus.h"
#include "FbTransaction.h"
#include "TcpSilence.h"
#include "common/Error.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <firebird/Interface.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <vector>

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
// Where a connection string ("host:alias", "host/port:path", "[IPv6]/port:alias") points.
struct Target
{
    QString host;
    quint16 port = 3050;
};

std::optional<Target> targetOf(const QString& database)
{
    Target target;
    QString rest;
    if (database.startsWith(QLatin1Char('['))) {
        const qsizetype close = database.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        target.host = database.mid(1, close - 1);
        rest = database.mid(close + 1);
    } else {
        const qsizetype colon = database.indexOf(QLatin1Char(':'));
        // A path alone, or a drive letter: no server to reach.
        if (colon <= 1)
            return std::nullopt;
        const QString server = database.left(colon);
        target.host = server.section(QLatin1Char('/'), 0, 0);
        rest = server.mid(target.host.size()) + database.mid(colon);
    }
    if (rest.startsWith(QLatin1Char('/'))) {
        bool number = false;
        const uint port = rest.mid(1).section(QLatin1Char(':'), 0, 0).toUInt(&number);
        if (!number || port == 0 || port > 65535)
            return std::nullopt;
        target.port = static_cast<quint16>(port);
    }
    return target;
}

// Whether the socket is connected to the target: its port, and its address where the target
// names one (a host name may resolve to any address).
bool connectsTo(int fd, const Target& target)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return false;
    const QByteArray host = target.host.toLatin1();
    if (peer.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
        in_addr address{};
        return ntohs(v4->sin_port) == target.port &&
               (::inet_pton(AF_INET, host.constData(), &address) != 1 ||
                address.s_addr == v4->sin_addr.s_addr);
    }
    if (peer.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        in6_addr address{};
        return ntohs(v6->sin6_port) == target.port &&
               (::inet_pton(AF_INET6, host.constData(), &address) != 1 ||
                std::memcmp(&address, &v6->sin6_addr, sizeof address) == 0);
    }
    return false;
}

// The socket that an attach to `database` opened, among the TCP connections that are new since
// `before`; -1 when it cannot be told (another part of the process opened one to the same place
// meanwhile, or the attach went through no TCP connection).
int ownSocket(const std::map<int, ino_t>& before, const QString& database, std::vector<int>& fresh)
{
    for (const auto& [fd, inode] : tcpSockets()) {
        const auto old = before.find(fd);
        if (old == before.end() || old->second != inode)
            fresh.push_back(fd);
    }
    const std::optional<Target> target = targetOf(database);
    int found = -1;
    for (const int fd : fresh) {
        if (!target || !connectsTo(fd, *target))
            continue;
        if (found >= 0)
            return -1;
        found = fd;
    }
    return found;
}

// Fills the parameters of an attach, or of a create, for the client.
void describeConnection(Firebird::IXpbBuilder* dpb, FbStatus& status, const QString& userName,
                        const QString& password, const FbWire& wire, bool create)
{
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
    if (create) {
        dpb->insertInt(status.status(), isc_dpb_page_size, 8192);
        dpb->insertString(status.status(), isc_dpb_set_db_charset, characterSet);
    }
    status.check();
}

// Throws when the attach or the create failed: FbRefusedError where a secure wire was refused,
// FbError otherwise. What the client made of a failed one is let go first.
void checkOpened(FbStatus& status, Firebird::IAttachment* attachment, const QString& database,
                 const FbWire& wire)
{
    if (status.failed() && attachment)
        attachment->release();
    if (status.failed() && wire.secure) {
        FbError error(status.status());
        if (isSecurityRefusal(error))
            throw FbRefusedError(refusalText(database, error.message()),
                                 FbRefusedError::Lack::WireEncryption);
        throw error;
    }
    status.check();
}

// Gives the silence limit to the connection that an attach to `database` opened, among those
// new since `before`; returns its socket, or -1 when it cannot be told apart.
int limitNewConnections(const std::map<int, ino_t>& before, const QString& database,
                        unsigned seconds)
{
    std::vector<int> fresh;
    const int socket = ownSocket(before, database, fresh);
    // Where the connection cannot be told apart, every new one gets the limit: it harms none.
    for (const int fd : fresh)
        if (socket < 0 || fd == socket)
            limitSocketSilence(fd, seconds);
    return socket;
}

// Attaches one at a time, so that the connection that an attach opens can be told apart from
// the one that another thread's attach opens meanwhile (the log's writer and the history attach
// side by side at the start).
std::mutex& attaching()
{
    static std::mutex lock;
    return lock;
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
    const bool create = mode == Mode::Create;
    describeConnection(dpb, status, userName, password, wire, create);

    const QByteArray name = database.toLocal8Bit();
    const unsigned length = dpb->getBufferLength(status.status());
    const unsigned char* buffer = dpb->getBuffer(status.status());
    status.check();

    std::unique_lock exclusive(attaching(), std::defer_lock);
    std::map<int, ino_t> connectionsBefore;
    if (wire.silenceTimeoutSeconds > 0) {
        exclusive.lock();
        connectionsBefore = tcpSockets();
    }
    Firebird::IProvider* provider = FbClient::provider();
    Firebird::IAttachment* attachment =
        create ? provider->createDatabase(status.status(), name.constData(), length, buffer)
               : provider->attachDatabase(status.status(), name.constData(), length, buffer);
    checkOpened(status, attachment, database, wire);
    handle_ = attachment;
    wire_ = wire;
    socket_ = -1;
    silenceLimit_ = wire.silenceTimeoutSeconds;
    // The system's own limits cover a link that stops acknowledging (TcpSilence); a server that
    // stops answering while the system still acknowledges what is sent is FbSilenceWatch's.
    if (wire.silenceTimeoutSeconds > 0)
        socket_ = limitNewConnections(connectionsBefore, database, wire.silenceTimeoutSeconds);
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
    socket_ = -1;
}

void FbAttachment::dropDatabase()
{
    if (!handle_)
        throw Error(QStringLiteral("The database is not attached"));
    FbStatus status;
    handle_->dropDatabase(status.status());
    status.check();
    handle_ = nullptr;
    socket_ = -1;
}

void FbAttachment::release() noexcept
{
    if (!handle_)
        return;
    FbStatus status;
    {
        // A server that no longer answers would hold the detach for ever.
        FbSilenceWatch watch(*this);
        handle_->detach(status.status());
    }
    if (status.failed())
        handle_->release();
    handle_ = nullptr;
    socket_ = -1;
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
