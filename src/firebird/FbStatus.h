#pragma once

#include <firebird/Interface.h>

namespace vorlen {

// One status vector for a sequence of client calls. Calls take status(); check() then turns
// an error into an FbError carrying the server's message.
class FbStatus
{
public:
    FbStatus();
    ~FbStatus();
    FbStatus(const FbStatus&) = delete;
    FbStatus& operator=(const FbStatus&) = delete;

    Firebird::CheckStatusWrapper* status() noexcept { return &wrapper_; }
    bool failed() const noexcept;

    // Throws FbError when the last call failed, and clears the vector for the next one.
    void check();

private:
    Firebird::IStatus* raw_;
    Firebird::CheckStatusWrapper wrapper_;
};

} // namespace vorlen
