#include "ApplicationIcon.h"

#include "ResourcePaths.h"

namespace vorlen {

namespace {

QIcon iconAtEverySize(const char* pattern)
{
    QIcon icon;
    for (int size : resource::applicationIconSizes)
        icon.addFile(QString::fromLatin1(pattern).arg(size), QSize(size, size));
    return icon;
}

} // namespace

QIcon ApplicationIcon()
{
    return iconAtEverySize(resource::applicationIconPattern);
}

QIcon WarningApplicationIcon()
{
    return iconAtEverySize(resource::warningIconPattern);
}

} // namespace vorlen
