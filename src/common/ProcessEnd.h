#pragma once

namespace vorlen {

// Ends the process with `status` once everything of ours has been destroyed, without running the
// exit-time destructors of the libraries' global objects. Qt 6.4's PulseAudio engine, one of
// those, disconnects from the sound server without holding its main loop's lock, and about one
// process in a hundred that played sound then aborts or crashes inside libpulse after main. Our
// own state is written by then; what is skipped only frees memory and closes descriptors, which
// the kernel does anyway. Output streams are flushed, and a LeakSanitizer build still checks for
// leaks first. A ThreadSanitizer build exits normally, so that its report and exit status stand.
[[noreturn]] void EndProcess(int status);

} // namespace vorlen
