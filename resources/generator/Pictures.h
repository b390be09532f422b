#pragma once

#include <QImage>

namespace vorlen::generator {

// The pictures are drawn, not painted by hand, so they stay sharp at every size and the
// build can make them again byte for byte. All are ARGB32 with a transparent background.

// The alarm window's warning sign: a yellow triangle with a black border and an
// exclamation mark, 250 x 250.
QImage MakeWarningPicture();

// The application icon: a white bell on a red round badge, size x size.
QImage MakeApplicationIcon(int size);

// The application icon of a receiver that cannot do its whole job: the bell with the warning
// sign over its lower right quarter, size x size.
QImage MakeApplicationIconWithWarning(int size);

// The history window's button pictures: a green check mark (16 x 16) and two blue arrows
// chasing each other round a circle (15 x 15).
QImage MakeApplyPicture();
QImage MakeRefreshPicture();

} // namespace vorlen::generator
