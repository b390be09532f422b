#include "FbStatus.h"

#include "FbClient.h"
#include "FbError.h"

namespace vorlen {

FbStatus::FbStatus() : raw_(FbClient::master()->getStatus()), wrapper_(raw_) {}

FbStatus::~FbStatus()
{
    raw_->dispose();
}

bool FbStatus::failed() const noexcept
{
    return (wrapper_.getState() & Firebird::IStatus::STATE_ERRORS) != 0;
}

void FbStatus::check()
{
    if (!failed()) {
        wrapper_.init();
        return;
    }
    FbError error(&wrapper_);
    wrapper_.init();
    throw error;
}

} // namespace vorlen
