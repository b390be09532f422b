#pragma once

#include <QString>

namespace vorlen {

// Text for a line of standard error, a terminal or a log file: every control character (C0, DEL,
// C1) and the Unicode line and paragraph separators written as an escape ("\n", "\r", "\t",
// "\x1b", "\u2028"), so that a text from outside (a location, a desk's name, the server's words)
// can neither begin a line of its own nor send a terminal its escape sequences. Everything else,
// accents included, stays as it is.
QString withControlsEscaped(const QString& text);

} // namespace vorlen
