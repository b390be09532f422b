#pragma once

#include <QString>

namespace vorlen {

// The one place where errors reach the operator: a modal box with the critical icon and one OK
// button, captioned with the application title.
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

    enum class Modality
    {
        WholeProgram,
        TrayStaysReachable
    };

    // Shows the box and returns once the operator has pressed OK. The box of a failed start
    // leaves the tray icon's menu reachable, so that "Sair" still ends the program.
    static void show(const QString& message, Modality modality = Modality::WholeProgram);

    // Shows the exception that is being handled (inside a catch block): its message for one of
    // ours and for a standard exception, an empty box for anything else.
    static void showCurrentException(Modality modality = Modality::WholeProgram) noexcept;

    // Runs the work of an event handler and shows whatever it throws, so that no exception
    // leaves a handler into Qt's signal and event machinery.
    template <typename Work> static void guard(Work&& work) noexcept
    {
        try {
            work();
        } catch (...) {
            showCurrentException();
        }
    }
};

} // namespace vorlen
