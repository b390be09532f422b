#pragma once

#include "common/Error.h"

#include <cstdint>
#include <vector>

namespace Firebird {
class IStatus;
}

namespace vorlen {

// An error reported by the Firebird client or server: the server's own text, plus the error
// codes, so that a caller can tell a lost connection from a refused statement.
class FbError : public Error
{
public:
    explicit FbError(Firebird::IStatus* status);
    FbError(const QString& message, std::vector<std::intptr_t> codes);

    const std::vector<std::intptr_t>& codes() const noexcept { return codes_; }
    bool hasCode(std::intptr_t code) const noexcept;

    // True when the error says that the server can no longer be reached on this attachment.
    bool isConnectionLost() const noexcept;

private:
    std::vector<std::intptr_t> codes_;
};

// A connection refused before it was tried, or because it would not be encrypted on the wire or
// not authenticated by SRP: no retry changes that, only the settings or the server's
// configuration do.
class FbRefusedError : public Error
{
public:
    // What the connection lacked, where the refusal says.
    enum class Lack
    {
        Unknown,
        WireEncryption,
        SrpLogin
    };

    explicit FbRefusedError(const QString& message, Lack lack = Lack::Unknown)
        : Error(message), lack_(lack)
    {}

    Lack lack() const noexcept { return lack_; }

private:
    Lack lack_;
};

} // namespace vorlen
