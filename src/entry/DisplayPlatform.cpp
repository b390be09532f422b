#include "DisplayPlatform.h"

#include <QtGlobal>
#include <cstring>

namespace vorlen {

QByteArray ChooseDisplayPlatform(const std::function<QByteArray(const char*)>& variable,
                                 bool platformArgument)
{
    if (platformArgument || !variable("QT_QPA_PLATFORM").isEmpty())
        return {};
    const bool wayland = !variable("WAYLAND_DISPLAY").isEmpty() ||
                         variable("XDG_SESSION_TYPE") == QByteArrayLiteral("wayland");
    if (!wayland)
        return {};
    // Wayland stays as the fallback for a session without XWayland, where an alarm window that
    // cannot come to the front is still better than none.
    return QByteArrayLiteral("xcb;wayland");
}

void PreferXWayland(int argc, char** argv)
{
    bool platformArgument = false;
    for (int i = 1; i < argc; ++i) {
        // Qt takes its options with one dash or two.
        const char* option = argv[i][0] == '-' && argv[i][1] == '-' ? argv[i] + 1 : argv[i];
        if (std::strcmp(option, "-platform") == 0)
            platformArgument = true;
    }
    const QByteArray platform =
        ChooseDisplayPlatform([](const char* name) { return qgetenv(name); }, platformArgument);
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
}

} // namespace vorlen
