#include "Operator.h"

#include "support/Wait.h"

#include <cstdlib>

using namespace std::chrono_literals;

namespace vorlen::test {

namespace {
const int gridTop = 40 + 17; // below the title row
} // namespace

QPoint gridRow(int row)
{
    return {60, gridTop + row * 17 + 8};
}

QString visibleWindow(const VorlenProcess& vorlen, const QString& title,
                      std::chrono::milliseconds timeout)
{
    QStringList windows;
    waitUntil(
        [&] {
            windows = desktop::visibleWindowsOf(vorlen.pid(), title);
            return !windows.isEmpty();
        },
        timeout);
    return windows.value(0);
}

// The icon may still be settling into the tray host right after the start.
QString openHistoryFromTheIcon(const VorlenProcess& vorlen)
{
    // The icon comes back into the tray a moment after the alarm window goes, later still on a
    // loaded machine under the sanitizers: a double click before then reaches nobody.
    for (int attempt = 0; attempt < 5; ++attempt) {
        desktop::clickAt(desktop::trayIcon(QStringLiteral("vorlen")), QPoint(11, 15), 1, 2);
        QStringList windows;
        if (waitUntil(
                [&] {
                    windows = desktop::visibleWindowsOf(vorlen.pid(), historyTitle);
                    return !windows.isEmpty();
                },
                5s))
            return windows.first();
    }
    return {};
}

bool chooseFromTrayMenu(const VorlenProcess& vorlen, const QString& key)
{
    // The menu is the program's only untitled window besides the icon itself.
    const auto untitled = [&] {
        return desktop::visibleWindowsOf(vorlen.pid(), QString()).size();
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        const qsizetype before = untitled();
        desktop::clickAt(desktop::trayIcon(QStringLiteral("vorlen")), QPoint(11, 15), 3);
        if (waitUntil([&] { return untitled() > before; }, 3s)) {
            // Mapped first, the keyboard grabbed a moment later.
            settle(200ms);
            desktop::output(QStringLiteral("xdotool key %1").arg(key));
            return true;
        }
    }
    return false;
}

bool pressUntilGone(const QString& window, const QString& keys)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        desktop::typeInto(window, keys);
        if (waitUntil([&] { return !desktop::isViewable(window); }, 3s))
            return true;
    }
    return false;
}

testing::AssertionResult stackedAbove(const QString& upper, const QString& lower,
                                      std::chrono::milliseconds timeout)
{
    QString stacking;
    const auto position = [&](const QString& window) {
        return stacking.indexOf(QStringLiteral("0x%1").arg(window.toULongLong(), 0, 16));
    };
    if (waitUntil(
            [&] {
                stacking = desktop::output(QStringLiteral("xprop -root _NET_CLIENT_LIST_STACKING"));
                return position(upper) > position(lower);
            },
            timeout))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << stacking.toStdString();
}

void typeCommentOnNewestEvent(const QString& history, const QString& text)
{
    settle(500ms);
    desktop::clickAt(history, atualizar);
    // The query and the first rows; a loaded machine takes its time.
    settle(1500ms);
    desktop::clickAt(history, gridRow(0));
    desktop::clickAt(history, commentBox);
    desktop::output(QStringLiteral("xdotool type --delay 20 '%1'").arg(text));
    settle(300ms);
}

QColor colourOf(const QString& window)
{
    return desktop::pixel(desktop::geometry(window).topLeft() + background);
}

int firebirdServer(const char* command)
{
    return std::system(
        QStringLiteral("'%1' %2 >/dev/null")
            .arg(QLatin1String(VORLEN_FIREBIRD_SERVER_SCRIPT), QLatin1String(command))
            .toLocal8Bit()
            .constData());
}

} // namespace vorlen::test
