#pragma once

#include <QByteArrayView>
#include <QString>

namespace vorlen {

// One button heard now, as any intake tells the supervision: the button's name (its location),
// the address it spoke from, the interval it promised between heartbeats (0: none said, the
// desk's default applies) and whether it was a heartbeat (or a link test), which puts an unknown
// button under supervision, or other traffic such as an alarm, which only counts for a button
// already supervised.
struct ButtonHeard
{
    QString button;
    QString address;
    quint32 intervalSeconds = 0;
    bool heartbeat = false;
};

// A button's name from its location field: the padding (trailing spaces and NULs) is not part of
// it, so that a button is the same whether or not its sender pads the field.
QString ButtonName(QByteArrayView local);

} // namespace vorlen
