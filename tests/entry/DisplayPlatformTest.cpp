// Which Qt platform the program asks for, from the session it starts in.
#include "entry/DisplayPlatform.h"

#include "support/CaseTable.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace vorlen {
namespace {

struct PlatformCase
{
    const char* name;
    std::map<std::string, QByteArray> environment;
    bool platformArgument;
    QByteArray platform;
};

NAMED_CASE_TABLE(DisplayPlatform, PlatformCase);

TEST_P(DisplayPlatform, WaylandSessionsGoThroughXWaylandUnlessTheUserChose)
{
    const PlatformCase& c = GetParam();
    const auto variable = [&c](const char* name) {
        const auto it = c.environment.find(name);
        return it == c.environment.end() ? QByteArray() : it->second;
    };
    EXPECT_EQ(ChooseDisplayPlatform(variable, c.platformArgument), c.platform);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, DisplayPlatform,
    testing::Values(
        PlatformCase{"X11", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, false, {}},
        PlatformCase{"NoSessionType", {{"DISPLAY", ":0"}}, false, {}},
        PlatformCase{"WaylandDisplay",
                     {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}},
                     false,
                     "xcb;wayland"},
        PlatformCase{"WaylandSessionType",
                     {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "wayland"}},
                     false,
                     "xcb;wayland"},
        PlatformCase{"UserChoseWayland",
                     {{"WAYLAND_DISPLAY", "wayland-0"}, {"QT_QPA_PLATFORM", "wayland"}},
                     false,
                     {}},
        PlatformCase{"UserChoseOffscreen",
                     {{"XDG_SESSION_TYPE", "wayland"}, {"QT_QPA_PLATFORM", "offscreen"}},
                     false,
                     {}},
        PlatformCase{"PlatformArgument", {{"WAYLAND_DISPLAY", "wayland-0"}}, true, {}}),
    test::caseName);

} // namespace
} // namespace vorlen
