#pragma once

class QWidget;

namespace vorlen {

// Moves the window to the middle of the primary screen's available area, as both windows are
// placed the first time they are shown; afterwards they keep the place the operator gives them.
void CentreOnScreen(QWidget& window);

} // namespace vorlen
