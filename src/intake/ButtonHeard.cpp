#include "ButtonHeard.h"

namespace vorlen {

QString ButtonName(QByteArrayView local)
{
    qsizetype length = local.size();
    while (length > 0 && (local[length - 1] == ' ' || local[length - 1] == '\0'))
        --length;
    return QString::fromLatin1(local.first(length));
}

} // namespace vorlen
