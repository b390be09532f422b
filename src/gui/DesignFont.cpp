#include "DesignFont.h"

#include <QStringList>

namespace vorlen {

QFont withTahomaOrCondensed(QFont font)
{
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed")});
    return font;
}

} // namespace vorlen
