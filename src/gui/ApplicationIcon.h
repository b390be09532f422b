#pragma once

#include <QIcon>

namespace vorlen {

// MAINICON: the application's icon at all its sizes, for its windows and the notification area.
QIcon ApplicationIcon();

} // namespace vorlen
