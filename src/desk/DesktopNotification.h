#pragma once

#include <QString>

namespace vorlen {

// The desktop's own notifications (org.freedesktop.Notifications on the session bus), for what
// the operator must learn when there is no notification area to show a tray message in.
namespace DesktopNotification {

// Asks the notification server to show a message and returns at once; false when there is no
// session bus or no notification server on it. Both are plain text: the body goes as
// bodyText() makes it.
bool show(const QString& summary, const QString& body);

// A plain text as the notification server is to get it for a body: escaped where the server
// reads markup in bodies (or does not say whether it does), as it is where it does not, so that
// it is shown as written either way.
QString bodyText(const QString& text);

// Whether a host of StatusNotifierItems (the Xfce panel's status tray, KDE Plasma, GNOME's
// AppIndicator extension) is registered on the session bus. Qt shows the tray icon there
// instead of in an XEmbed tray when one is, deciding once when the first icon is made.
bool statusNotifierHostPresent();

} // namespace DesktopNotification

} // namespace vorlen
