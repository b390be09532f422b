#pragma once

#include <QDir>
#include <QString>

namespace vorlen::test {

// Where a test leaves what a person looks at afterwards (screenshots, reports): the folder named
// by VORLEN_ARTIFACTS, created when missing.
inline QString artifactPath(const QString& fileName)
{
    const QString dir =
        qEnvironmentVariable("VORLEN_ARTIFACTS", QDir::tempPath() + "/vorlen-artifacts");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + fileName;
}

} // namespace vorlen::test
