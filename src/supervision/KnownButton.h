#pragma once

#include <QDateTime>
#include <QString>

namespace vorlen {

// What the desk knows of one supervised button.
struct KnownButton
{
    QString location;
    // The address it was last heard from.
    QString address;
    // The interval it promised; 0 when it said none.
    quint32 intervalSeconds = 0;
    QDateTime lastHeard;
    // Since when it has not been heard for too long; null while it is heard.
    QDateTime lostSince;

    bool isLost() const noexcept { return !lostSince.isNull(); }

    friend bool operator==(const KnownButton&, const KnownButton&) = default;
};

} // namespace vorlen
