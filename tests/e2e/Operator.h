#pragma once

// What the end-to-end tests know of the program's windows, and how they work them from outside.
#include "support/Desktop.h"

#include <QByteArray>
#include <QColor>
#include <QPoint>
#include <QString>
#include <chrono>
#include <gtest/gtest.h>

namespace vorlen::test {

inline const QByteArray ack = "ACK";
inline const QString alarmTitle = QStringLiteral("Vorlen 1.00");
inline const QString historyTitle = QStringLiteral("Histórico de alarmes");

// Places in the windows' client areas, from their layouts.
inline const QPoint silenciar(167 + 58, 320 + 12);
inline const QPoint fechar(303 + 58, 320 + 12);
inline const QPoint background(10, 10);
inline const QPoint atualizar(835 + 50, 8 + 10);
inline const QPoint commentBox(400, 432 + 40);

// A row of the history list, counted from the top.
QPoint gridRow(int row);

// The program's visible window with this title, once it is up; "" when it does not come.
QString visibleWindow(const VorlenProcess& vorlen, const QString& title,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Double-clicks the tray icon until the history window is up; returns it, or "".
QString openHistoryFromTheIcon(const VorlenProcess& vorlen);

// Opens the tray icon's menu with a right click, waits until it is up and presses one of its
// access keys; clicks again when the first click came too early. False when no menu came up.
bool chooseFromTrayMenu(const VorlenProcess& vorlen, const QString& key);

// Presses keys in a window until it is gone (an error box answered with Return, say): a slow
// program may map a box before it takes keys. False when the window stays.
bool pressUntilGone(const QString& window, const QString& keys);

// In the history window: "Atualizar", the newest event selected, and the text typed into its
// comment box, not yet posted.
void typeCommentOnNewestEvent(const QString& history, const QString& text);

// Whether the window manager stacks `upper` above `lower` within `timeout`; a failure shows the
// stacking it saw last (the root window's _NET_CLIENT_LIST_STACKING, bottom to top).
testing::AssertionResult stackedAbove(const QString& upper, const QString& lower,
                                      std::chrono::milliseconds timeout);

// The window's background colour, read from the screen.
QColor colourOf(const QString& window);

// Runs admin/firebird-server.sh with a command (start, stop, kill); returns its exit code.
int firebirdServer(const char* command);

// Whatever happens in a test, the database server runs again afterwards.
struct ServerRestart
{
    ServerRestart() = default;
    ServerRestart(const ServerRestart&) = delete;
    ServerRestart& operator=(const ServerRestart&) = delete;
    ~ServerRestart() { firebirdServer("start"); }
};

} // namespace vorlen::test
