#pragma once

#include <QByteArray>
#include <functional>

namespace vorlen {

// The Qt platform plugin to ask for through QT_QPA_PLATFORM, or nothing when Qt's own choice
// stands. In a Wayland session the alarm window goes through XWayland: under Wayland a client
// can neither keep its window above the others nor bring it to the front, and the alarm window
// must do both. A platform the user chose (QT_QPA_PLATFORM, -platform) is left alone.
//
// `variable` reads the environment; `platformArgument` says whether the command line has one.
QByteArray ChooseDisplayPlatform(const std::function<QByteArray(const char*)>& variable,
                                 bool platformArgument);

// Sets QT_QPA_PLATFORM as ChooseDisplayPlatform says, before the application object exists.
void PreferXWayland(int argc, char** argv);

} // namespace vorlen
