#include "models/embeddedmodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace vesper {

QStringList embeddedModelSearchPaths(const QString &filename)
{
    if (filename.isEmpty() || filename == QLatin1String(".") || filename == QLatin1String("..") ||
        filename.contains(QLatin1Char('/')) || filename.contains(QChar(0)))
        return {};
    const QString exeDir = QCoreApplication::applicationDirPath();
    if (exeDir.isEmpty())
        return {};
    return {
        QDir::cleanPath(exeDir + QStringLiteral("/../share/vesper/models/") + filename),
        QDir::cleanPath(exeDir + QStringLiteral("/../models/") + filename),
    };
}

QString findEmbeddedModel(const QString &filename)
{
    for (const QString &path : embeddedModelSearchPaths(filename)) {
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

} // namespace vesper
