#include "ApplicationIcon.h"

#include "ResourcePaths.h"

namespace vorlen {

QIcon ApplicationIcon()
{
    QIcon icon;
    for (int size : resource::applicationIconSizes)
        icon.addFile(QString::fromLatin1(resource::applicationIconPattern).arg(size),
                     QSize(size, size));
    return icon;
}

} // namespace vorlen
