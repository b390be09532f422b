#pragma once

#include <QString>

class QWidget;

namespace vorlen {

// The one place where errors reach the operator: a box with the critical icon and one OK button,
// captioned with the application title. It is modal only to the window it concerns, never to the
// whole program: an alarm that comes while a box is open can always be handled.
class ErrorBox
{
public:
    // The message as the box shows it: a full stop is added to a message whose last character
    // comes after the full stop in character order (a letter, a digit, a colon...).
    static QString text(const QString& message);

    // The title taken from the executable's path: no directory, nothing from the first full
    // stop on, and everything after the first character in lower case.
    static QString applicationTitle(const QString& executablePath);

    // The title of this program's boxes.
    static QString title();

    // Shows the box over `window` (none: a box of its own, such as a failed start's, which
    // leaves the tray icon's menu reachable) and returns once the operator has pressed OK.
    // Details, when given, wait behind the box's "Show Details..." button.
    static void show(const QString& message, QWidget* window = nullptr,
                     const QString& details = {});

    // Shows the exception that is being handled (inside a catch block): the message of one of
    // ours, and an empty box for anything else, whose own text goes to standard error only.
    static void showCurrentException(QWidget* window = nullptr) noexcept;

    // Runs the work of an event handler of `window` and shows whatever it throws, so that no
    // exception leaves a handler into Qt's signal and event machinery.
    template <typename Work> static void guard(QWidget* window, Work&& work) noexcept
    {
        try {
            work();
        } catch (...) {
            showCurrentException(window);
        }
    }
};

} // namespace vorlen
