#pragma once

#include <QProcess>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace vorlen::test {

// The process ends with the test that started it. A test that aborts (a fatal check in a helper,
// a sanitizer's report) skips every destructor; without this its receiver would go on holding
// port 4000, and its desktop would go on running, for the tests that come after it.
inline void endsWithTheTest(QProcess& process)
{
    const pid_t test = ::getpid();
    process.setChildProcessModifier([test] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The test may have ended between the fork and the line above.
        if (::getppid() != test)
            ::_exit(127);
    });
}

} // namespace vorlen::test
