#include "models/embeddedmodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace vesper {

namespace {

bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

/// Where `fileName` would lie in each shipped-model folder, in search order.
std::vector<EmbeddedModel> candidates(const QString &fileName, const QString &applicationDir)
{
    if (!isPlainFileName(fileName))
        return {};
    QString name = fileName;
    if (name.endsWith(QLatin1String(".bin")))
        name.chop(4);
    std::vector<EmbeddedModel> found;
    for (const EmbeddedModelFolder &folder : embeddedModelFolders(applicationDir))
        found.push_back({folder.path + QLatin1Char('/') + fileName, name, folder.logWord});
    return found;
}

} // namespace

std::vector<EmbeddedModelFolder> embeddedModelFolders(const QString &applicationDir)
{
    if (applicationDir.isEmpty())
        return {};
    const QString base = QDir::cleanPath(applicationDir + QStringLiteral("/.."));
    std::vector<EmbeddedModelFolder> folders{
        {base + QStringLiteral("/share/vesper/models"), QStringLiteral("bundle")}};
    const QString resources = base + QStringLiteral("/Resources");
    if (QFileInfo(resources).isDir())
        folders.push_back({resources, QStringLiteral("Resources")});
    folders.push_back({base + QStringLiteral("/models"), QStringLiteral("Resources")});
    return folders;
}

QString EmbeddedModel::announcement() const
{
    return QStringLiteral("Whisper: Chargement modèle ") + name + QStringLiteral(" depuis ") +
           logWord;
}

std::optional<EmbeddedModel> findEmbeddedModel(const QString &fileName,
                                               const QString &applicationDir)
{
    for (EmbeddedModel &candidate : candidates(fileName, applicationDir)) {
        if (QFileInfo(candidate.path).isFile())
            return std::move(candidate);
    }
    return std::nullopt;
}

const QStringList &embeddedModelNames()
{
    static const QStringList names{QStringLiteral("ggml-small"), QStringLiteral("ggml-base")};
    return names;
}

std::optional<EmbeddedModel> findShippedModel(const QString &applicationDir)
{
    for (const QString &name : embeddedModelNames()) {
        if (auto model = findEmbeddedModel(name + QStringLiteral(".bin"), applicationDir))
            return model;
    }
    return std::nullopt;
}

QStringList embeddedModelSearchPaths(const QString &filename)
{
    QStringList paths;
    for (const EmbeddedModel &candidate :
         candidates(filename, QCoreApplication::applicationDirPath()))
        paths.append(candidate.path);
    return paths;
}

QString findEmbeddedModel(const QString &filename)
{
    const auto model = findEmbeddedModel(filename, QCoreApplication::applicationDirPath());
    return model ? model->path : QString();
}

} // namespace vesper
