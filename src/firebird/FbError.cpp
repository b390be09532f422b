#include "FbError.h"

#include "FbClient.h"

#include <algorithm>

namespace vorlen {

namespace {

QString formatted(Firebird::IStatus* status)
{
    char buffer[2048];
    const unsigned length = FbClient::util()->formatStatus(buffer, sizeof buffer, status);
    QString text = QString::fromLocal8Bit(buffer, std::min<int>(length, sizeof buffer - 1));
    // The client separates the lines of one error with "\n-"; the error box shows them as lines.
    text.replace(QLatin1String("\n-"), QLatin1String("\n"));
    return text.trimmed();
}

// Walks a status vector: pairs of (argument kind, value), ended by isc_arg_end.
std::vector<std::intptr_t> gdsCodes(const std::intptr_t* vector)
{
    std::vector<std::intptr_t> codes;
    if (!vector)
        return codes;
    for (const std::intptr_t* p = vector; *p != isc_arg_end;) {
        const std::intptr_t kind = *p++;
        if (kind == isc_arg_cstring) {
            p += 2; // length and pointer
            continue;
        }
        if (kind == isc_arg_gds)
            codes.push_back(*p);
        ++p;
    }
    return codes;
}

} // namespace

FbError::FbError(Firebird::IStatus* status)
    : FbError(formatted(status), gdsCodes(status->getErrors()))
{}

FbError::FbError(const QString& message, std::vector<std::intptr_t> codes)
    : Error(message), codes_(std::move(codes))
{}

bool FbError::hasCode(std::intptr_t code) const noexcept
{
    return std::find(codes_.begin(), codes_.end(), code) != codes_.end();
}

bool FbError::isConnectionLost() const noexcept
{
    static constexpr std::intptr_t lost[] = {
        isc_network_error, isc_net_read_err,   isc_net_write_err,       isc_lost_db_connection,
        isc_conn_lost,     isc_att_shutdown,   isc_net_server_shutdown, isc_shutdown,
        isc_bad_db_handle, isc_net_connect_err};
    return std::any_of(std::begin(lost), std::end(lost),
                       [this](std::intptr_t code) { return hasCode(code); });
}

} // namespace vorlen
