#include "SoundOutputLevel.h"

namespace vorlen {

QString SoundOutputLevel::fault() const
{
    if (muted)
        return QStringLiteral("Som do computador mudo");
    if (!isAudible())
        return QStringLiteral("Volume do computador muito baixo (%1%)").arg(volumePercent);
    return {};
}

QString SoundOutputLevel::cause() const
{
    if (muted)
        return QStringLiteral("output muted");
    return QStringLiteral("output volume at %1%").arg(volumePercent);
}

} // namespace vorlen
