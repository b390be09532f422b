#pragma once

#include <QIcon>

namespace vorlen {

// MAINICON: the application's icon at all its sizes, for its windows and the notification area.
QIcon ApplicationIcon();

// The application's icon with a warning sign, for the notification area of a receiver that
// cannot do its whole job.
QIcon WarningApplicationIcon();

} // namespace vorlen
