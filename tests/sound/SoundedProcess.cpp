// A process that sounds the alarm for a while and ends the way the program ends: the sound and
// the application destroyed, then a plain return from main. Exits 0 unless its ending fails. With
// a second time it is silenced first and stays silent that long before it ends. What the sound
// says of its outputs goes to standard error as the program's lines do.
//
//   sounded_process MILLISECONDS [SILENT_MILLISECONDS]
#include "ResourcePaths.h"
#include "common/Diagnostics.h"
#include "sound/AlarmSound.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdlib>

int main(int argc, char** argv)
{
    vorlen::InstallDiagnostics();
    const int sounding = argc > 1 ? std::atoi(argv[1]) : 30;
    const int silent = argc > 2 ? std::atoi(argv[2]) : -1;
    QCoreApplication app(argc, argv);
    vorlen::AlarmSound sound(QString::fromLatin1(vorlen::resource::alarmSound));
    QObject::connect(&sound, &vorlen::AlarmSound::availabilityChanged,
                     [](bool available, const QString& cause) {
                         if (available)
                             qCInfo(lcSound) << "plays again";
                         else
                             qCWarning(lcSound).noquote() << "cannot play:" << cause;
                     });
    sound.play();
    if (silent < 0) {
        QTimer::singleShot(sounding, &app, &QCoreApplication::quit);
    } else {
        QTimer::singleShot(sounding, &sound, [&] {
            sound.stop();
            QTimer::singleShot(silent, &app, &QCoreApplication::quit);
        });
    }
    return app.exec();
}
