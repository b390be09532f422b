#pragma once

#include <QFont>

namespace vorlen {

// The font as the design asks for it, with Tahoma first and, where Tahoma is missing, a
// condensed sans of about its width: the layouts and the column widths are measured for
// Tahoma, and the wide default substitute cuts captions and dates short.
QFont withTahomaOrCondensed(QFont font);

} // namespace vorlen
