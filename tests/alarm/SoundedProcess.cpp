// A process that sounds the alarm for a moment and ends the way the program ends: the sound and
// the application destroyed, then EndProcess. Exits 0 unless its ending fails.
//
//   sounded_process MILLISECONDS
#include "ResourcePaths.h"
#include "alarm/AlarmSound.h"
#include "common/ProcessEnd.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdlib>

int main(int argc, char** argv)
{
    const int milliseconds = argc > 1 ? std::atoi(argv[1]) : 30;
    {
        QCoreApplication app(argc, argv);
        vorlen::AlarmSound sound(QString::fromLatin1(vorlen::resource::alarmSound));
        sound.play();
        QTimer::singleShot(milliseconds, &app, &QCoreApplication::quit);
        app.exec();
    }
    vorlen::EndProcess(0);
}
