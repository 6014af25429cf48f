#include "ui/settings/modelsectionmodel.h"

#include "core/services.h"
#include "models/modeldownloadmanager.h"
#include "models/whispermodelregistry.h"
#include "speech/modelquantizer.h"
#include "store/settingsstore.h"
#include "ui/settings/sectionrules.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <QVariantMap>
#include <algorithm>

namespace vesper {

namespace {

QString controlName(ModelRowControl control)
{
    switch (control) {
    case ModelRowControl::Progress:
        return QStringLiteral("progress");
    case ModelRowControl::Download:
        return QStringLiteral("download");
    case ModelRowControl::DeleteButton:
        return QStringLiteral("delete");
    case ModelRowControl::Active:
        return QStringLiteral("active");
    case ModelRowControl::None:
        break;
    }
    return QStringLiteral("none");
}

} // namespace

const std::vector<int> &ModelSectionModel::unloadChoices()
{
    static const std::vector<int> minutes{0, 5, 15, 60};
    return minutes;
}

QStringList ModelSectionModel::unloadLabels()
{
    QStringList labels;
    for (int minutes : unloadChoices())
        labels << (minutes == 0 ? QStringLiteral("jamais")
                                : QStringLiteral("%1 minutes").arg(minutes));
    return labels;
}

int ModelSectionModel::unloadIndex() const
{
    const auto &choices = unloadChoices();
    const auto found =
        std::find(choices.begin(), choices.end(), SettingsStore::shared().unloadIdleMinutes());
    return found == choices.end() ? -1 : static_cast<int>(found - choices.begin());
}

void ModelSectionModel::setUnloadIndex(int index)
{
    if (index < 0 || index >= static_cast<int>(unloadChoices().size()))
        return;
    SettingsStore::shared().setUnloadIdleMinutes(unloadChoices()[static_cast<std::size_t>(index)]);
}

ModelSectionModel::ModelSectionModel(ModelDownloadManager &downloads, SpeechModelHost *host,
                                     QObject *parent)
    : QObject(parent)
    , m_downloads(&downloads)
    , m_host(host)
{
    connect(&SettingsStore::shared(), &SettingsStore::unloadIdleMinutesChanged, this,
            &ModelSectionModel::unloadIndexChanged);
    connect(&downloads, &ModelDownloadManager::downloadProgressChanged, this,
            &ModelSectionModel::rowsChanged);
    connect(&downloads, &ModelDownloadManager::isDownloadingChanged, this, [this](bool running) {
        if (running)
            m_loadError.clear(); // a new download starts afresh
        Q_EMIT rowsChanged();
    });
    connect(&downloads, &ModelDownloadManager::errorChanged, this, &ModelSectionModel::rowsChanged);
    // The chosen model's row, whoever chose it.
    connect(&SettingsStore::shared(), &SettingsStore::whisperModelIdChanged, this,
            &ModelSectionModel::rowsChanged);
}

std::optional<QString> ModelSectionModel::pathOf(const WhisperModelInfo &model) const
{
    if (model.isEmbedded && m_host) {
        if (auto shipped = m_host->embeddedModelPath(model.filename))
            return shipped;
    }
    if (m_downloads && QFileInfo::exists(m_downloads->localPath(model)))
        return m_downloads->localPath(model);
    return std::nullopt;
}

bool ModelSectionModel::isPresent(const WhisperModelInfo &model) const
{
    return pathOf(model).has_value();
}

QVariantList ModelSectionModel::rows() const
{
    QVariantList rows;
    const QString selectedId = SettingsStore::shared().whisperModelId();
    const bool downloading = m_downloads && m_downloads->isDownloading();
    for (const WhisperModelInfo &model : WhisperModelRegistry::models()) {
        const bool present = isPresent(model);
        // A shipped model whose file is missing is fetched like the others.
        const bool embedded = model.isEmbedded && present;
        const bool downloaded = !model.isEmbedded && present;
        const bool selected = selectedId == model.id;
        QVariantMap row;
        row.insert(QStringLiteral("id"), model.id);
        row.insert(QStringLiteral("displayName"), model.displayName);
        row.insert(QStringLiteral("detail"),
                   model.quality + QStringLiteral(" - ") + model.sizeFormatted());
        row.insert(QStringLiteral("embedded"), embedded);
        row.insert(QStringLiteral("selected"), selected);
        row.insert(QStringLiteral("tappable"), modelRowTappable(embedded, downloaded));
        row.insert(QStringLiteral("loading"), m_loadingId == model.id);
        const auto path = downloaded ? pathOf(model) : std::nullopt;
        row.insert(QStringLiteral("optimizable"),
                   model.engine == SpeechEngine::Parakeet && m_optimizingId.isEmpty() && path &&
                       ModelQuantizer::isHalfPrecisionParakeet(*path));
        row.insert(QStringLiteral("optimizing"), m_optimizingId == model.id);
        row.insert(QStringLiteral("control"),
                   controlName(modelRowControl(embedded, downloaded, downloading, selected)));
        rows.append(row);
    }
    return rows;
}

double ModelSectionModel::progress() const
{
    return m_downloads ? m_downloads->downloadProgress() : 0.0;
}

QString ModelSectionModel::progressText() const
{
    return progressPercentText(progress());
}

QString ModelSectionModel::errorText() const
{
    if (!m_loadError.isEmpty())
        return m_loadError;
    return m_downloads ? m_downloads->error().value_or(QString()) : QString();
}

void ModelSectionModel::tapRow(const QString &id)
{
    const auto model = WhisperModelRegistry::model(id);
    if (!model || !isPresent(*model))
        return; // a missing model is fetched only through its button
    selectModel(*model);
}

void ModelSectionModel::selectModel(const WhisperModelInfo &model)
{
    const auto path = pathOf(model);
    if (!path) {
        downloadModel(model.id);
        return;
    }
    const QString previous = SettingsStore::shared().whisperModelId();
    SettingsStore::shared().setWhisperModelId(model.id);
    switchTo(model, *path, previous);
}

void ModelSectionModel::switchTo(const WhisperModelInfo &model, const QString &path,
                                 const QString &previousId)
{
    m_loadError.clear();
    if (!m_host) {
        Q_EMIT rowsChanged();
        return;
    }
    const quint64 generation = ++m_loadGeneration;
    m_loadingId = model.id;
    Q_EMIT rowsChanged();
    QPointer<ModelSectionModel> self(this);
    m_host->switchModelInBackground(path, [self, generation, model, previousId](bool loaded) {
        if (!loaded && generation != (self ? self->m_loadGeneration : generation))
            return; // overtaken by a later choice
        if (!loaded && SettingsStore::shared().whisperModelId() == model.id) {
            // The model in use is still the previous one: say so.
            SettingsStore::shared().setWhisperModelId(previousId);
        }
        if (!self || generation != self->m_loadGeneration)
            return;
        self->m_loadingId.clear();
        if (!loaded)
            self->m_loadError =
                QStringLiteral("Impossible de charger le modèle ") + model.displayName;
        Q_EMIT self->rowsChanged();
    });
}

void ModelSectionModel::optimizeModel(const QString &id)
{
    const auto model = WhisperModelRegistry::model(id);
    const auto path = model ? pathOf(*model) : std::nullopt;
    if (!path || !m_optimizingId.isEmpty())
        return;
    if (!m_quantizer) {
        m_quantizer = new ModelQuantizer(QCoreApplication::applicationDirPath(), this);
        connect(m_quantizer, &ModelQuantizer::progressChanged, this, [this](double fraction) {
            m_optimizeProgress = fraction;
            Q_EMIT rowsChanged();
        });
        connect(m_quantizer, &ModelQuantizer::finished, this, [this](const QString &error) {
            const auto done = WhisperModelRegistry::model(std::exchange(m_optimizingId, {}));
            if (!error.isEmpty()) {
                m_loadError = QStringLiteral("Optimisation impossible : ") + error;
            } else if (done && SettingsStore::shared().whisperModelId() == done->id) {
                // The model in use serves until its new file is loaded.
                if (const auto file = pathOf(*done))
                    switchTo(*done, *file, done->id);
            }
            Q_EMIT rowsChanged();
        });
    }
    m_loadError.clear();
    m_optimizingId = model->id;
    m_optimizeProgress = 0.0;
    m_quantizer->start(*path, *path, QStringLiteral("q8_0"));
    Q_EMIT rowsChanged();
}

void ModelSectionModel::downloadModel(const QString &id)
{
    const auto model = WhisperModelRegistry::model(id);
    if (!model || !m_downloads)
        return;
    // The completion outlives the window: a download that ends after the
    // window was closed still selects its model.
    QPointer<ModelSectionModel> self(this);
    SpeechModelHost *host = m_host;
    const WhisperModelInfo info = *model;
    m_downloads->download(info, [self, host, info](const std::optional<QString> &path) {
        if (!path)
            return;
        const QString previous = SettingsStore::shared().whisperModelId();
        SettingsStore::shared().setWhisperModelId(info.id);
        if (self) {
            self->switchTo(info, *path, previous);
        } else if (host) {
            host->switchModelInBackground(*path, [info, previous](bool loaded) {
                if (!loaded && SettingsStore::shared().whisperModelId() == info.id)
                    SettingsStore::shared().setWhisperModelId(previous);
            });
        }
    });
}

void ModelSectionModel::deleteModel(const QString &id)
{
    const auto model = WhisperModelRegistry::model(id);
    if (!model || !m_downloads)
        return;
    if (SettingsStore::shared().whisperModelId() == model->id) {
        SettingsStore::shared().setWhisperModelId(QStringLiteral("small"));
        const auto small = WhisperModelRegistry::model(QStringLiteral("small"));
        if (small && small->id != model->id) {
            if (const auto path = pathOf(*small))
                switchTo(*small, *path, QStringLiteral("small"));
        }
    }
    m_downloads->deleteModel(*model);
    Q_EMIT rowsChanged();
}

void ModelSectionModel::cancelDownload()
{
    if (m_downloads)
        m_downloads->cancelDownload();
}

} // namespace vesper
