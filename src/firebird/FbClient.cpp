#include "FbClient.h"

#include <ibase.h>

namespace vorlen {

namespace {

// The client library shuts every connection down when the process gets SIGTERM or SIGINT.
// The program ends on those signals itself, and on its way out still has to commit the history
// transaction with the operator's last comment: the library's shutdown on a signal is refused.
int refuseShutdownOnSignal(const int reason, const int, void*)
{
    return reason == fb_shutrsn_signal ? 1 : 0;
}

Firebird::IMaster* initialise()
{
    Firebird::IMaster* master = Firebird::fb_get_master_interface();
    ISC_STATUS_ARRAY status = {};
    fb_shutdown_callback(status, refuseShutdownOnSignal, fb_shut_confirmation, nullptr);
    return master;
}

} // namespace

Firebird::IMaster* FbClient::master()
{
    static Firebird::IMaster* const instance = initialise();
    return instance;
}

Firebird::IProvider* FbClient::provider()
{
    // The dispatcher lives as long as the process; releasing it at exit would race the
    // library's own shutdown, so it is deliberately kept.
    static Firebird::IProvider* const instance = master()->getDispatcher();
    return instance;
}

Firebird::IUtil* FbClient::util()
{
    static Firebird::IUtil* const instance = master()->getUtilInterface();
    return instance;
}

} // namespace vorlen
