#pragma once

// Where the alarm sound, the application icon and the pictures live in the program's
// resources. They are drawn at build time (see generator/) and compiled in, so the program
// never looks for a file next to itself.

namespace vorlen::resource {

inline constexpr char alarmSound[] = ":/alarme.wav";
inline constexpr char warningPicture[] = ":/atencao.png";
inline constexpr char applyPicture[] = ":/aplicar.png";
inline constexpr char refreshPicture[] = ":/atualizar.png";

// The application icon at every drawn size, smallest first; a QIcon built from all of them
// lets the tray and the taskbar pick the best fit.
inline constexpr int applicationIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
inline constexpr char applicationIconPattern[] = ":/icons/vorlen-%1.png";
// The same icon with a warning sign, for a receiver that cannot log or cannot sound.
inline constexpr char warningIconPattern[] = ":/icons/vorlen-warning-%1.png";

} // namespace vorlen::resource
