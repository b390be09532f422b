// Writes the alarm sound, the application icon and the pictures into the build tree, where
// the resource compiler picks them up.
//
//   vorlen_resource_generator <output directory> <icon size>...

#include "AlarmSound.h"
#include "Pictures.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace vorlen::generator;

bool Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as a failure too, so a truncated file is reported instead of passing as
    // complete.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        return false;
    }
    return true;
}

bool Write(const QString& path, const QImage& image)
{
    // save() only answers true or false, so unlike the overload above this message can give no
    // reason.
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output directory> <icon size>...\n", argv[0]);
        return EXIT_FAILURE;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // mkpath also creates the output directory itself and succeeds when both already exist; QFile
    // and QImage create no directories, so this comes before every write.
    if (!out.mkpath(QStringLiteral("icons"))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return EXIT_FAILURE;
    }

    // The chain stops at the first failure, which Write has already reported, and a false ok also
    // skips the icon loop.
    bool ok = Write(out.filePath(QStringLiteral("alarme.wav")), MakeAlarmSound()) &&
              Write(out.filePath(QStringLiteral("atencao.png")), MakeWarningPicture()) &&
              Write(out.filePath(QStringLiteral("aplicar.png")), MakeApplyPicture()) &&
              Write(out.filePath(QStringLiteral("atualizar.png")), MakeRefreshPicture());
    for (int i = 2; ok && i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        // atoi yields 0 for text without leading digits, so "abc", "0" and "-16" are all refused,
        // while "16px" passes as 16. Files written before a bad size stay in place.
        if (size <= 0) {
            std::fprintf(stderr, "bad icon size %s\n", argv[i]);
            return EXIT_FAILURE;
        }
        // Size 16 gives icons/vorlen-16.png and icons/vorlen-warning-16.png, the names that the
        // patterns in ResourcePaths.h expect.
        ok = Write(out.filePath(QStringLiteral("icons/vorlen-%1.png").arg(size)),
                   MakeApplicationIcon(size)) &&
             Write(out.filePath(QStringLiteral("icons/vorlen-warning-%1.png").arg(size)),
                   MakeApplicationIconWithWarning(size));
    }
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
