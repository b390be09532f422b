#pragma once

namespace vorlen {

// The whole program: creates the alarm window, the event log and the history window in this
// order, runs the message loop and destroys them in reverse order. Always returns 0.
int RunVorlen(int& argc, char** argv);

} // namespace vorlen
