#pragma once

// The real program started as an operator's session starts it, and a panic button to send to it.
#include "support/Desktop.h"
#include "support/PanicButtonHost.h"

#include <QString>
#include <chrono>
#include <gtest/gtest.h>

namespace vorlen::test {

// Each test begins with the program up: its icon in the tray, its alarm window made and put away
// again, and a button bound to port 4000 on a host of its own. Whatever the test leaves running
// ends with SIGTERM, as at the end of a session.
class StartedProgram : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Sends an alarm from the button and expects its ACK; returns the alarm window once it is on
    // screen, "" when it does not come within `timeout`.
    QString alarm(const QString& location, const QString& message,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

    VorlenProcess vorlen;
    PanicButtonHost host;
    int button = -1;
};

} // namespace vorlen::test
