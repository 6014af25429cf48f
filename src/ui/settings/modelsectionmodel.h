#pragma once

#include "models/whispermodelinfo.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace vesper {

class ModelDownloadManager;
class SpeechModelHost;
class ModelQuantizer;

/// The model card: one row per catalogue model, which one is in use, and
/// switching, downloading, cancelling and deleting. Loading a model runs off
/// the main thread; the model in use keeps serving until the new one is ready.
class ModelSectionModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by SettingsWindow")

    /// One map per model, in catalogue order: id, displayName, detail
    /// ("Bonne - 488 MB"), embedded (the badge), selected, tappable, loading
    /// and control ("progress", "download", "delete", "active" or "none").
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(double progress READ progress NOTIFY rowsChanged)
    /// "99%".
    Q_PROPERTY(QString progressText READ progressText NOTIFY rowsChanged)
    /// The red line under the rows: the last download or load failure, or "".
    Q_PROPERTY(QString errorText READ errorText NOTIFY rowsChanged)
    /// "Libérer la mémoire après": the choices, and the stored one's index.
    Q_PROPERTY(QStringList unloadLabels READ unloadLabels CONSTANT)
    /// "Optimiser pour ce processeur": how far the quantization under way is (0…1).
    Q_PROPERTY(double optimizeProgress READ optimizeProgress NOTIFY rowsChanged)
    Q_PROPERTY(int unloadIndex READ unloadIndex WRITE setUnloadIndex NOTIFY unloadIndexChanged)

public:
    ModelSectionModel(ModelDownloadManager &downloads, SpeechModelHost *host,
                      QObject *parent = nullptr);

    QVariantList rows() const;
    double progress() const;
    QString progressText() const;
    QString errorText() const;
    /// The idle times offered, in minutes (0 = never), in menu order.
    static const std::vector<int> &unloadChoices();
    static QStringList unloadLabels();
    int unloadIndex() const;
    void setUnloadIndex(int index);

    /// A tap on a row: selects a model that is present, does nothing otherwise.
    Q_INVOKABLE void tapRow(const QString &id);
    Q_INVOKABLE void downloadModel(const QString &id);
    Q_INVOKABLE void deleteModel(const QString &id);
    Q_INVOKABLE void cancelDownload();
    /// Turns a downloaded f16 Parakeet file into q8_0 in place (off the main
    /// thread); the old file stays until the new one passes the check and loads.
    Q_INVOKABLE void optimizeModel(const QString &id);
    double optimizeProgress() const { return m_optimizeProgress; }

    /// Whether the model's file is on this machine (shipped or downloaded).
    bool isPresent(const WhisperModelInfo &model) const;
    /// Where the model's file is, if present.
    std::optional<QString> pathOf(const WhisperModelInfo &model) const;
    /// The model whose file is loading, "" when none.
    QString loadingModelId() const { return m_loadingId; }

Q_SIGNALS:
    void rowsChanged();
    void unloadIndexChanged();

private:
    void selectModel(const WhisperModelInfo &model);
    void switchTo(const WhisperModelInfo &model, const QString &path, const QString &previousId);

    QPointer<ModelDownloadManager> m_downloads;
    SpeechModelHost *m_host;
    QString m_loadingId;
    QPointer<ModelQuantizer> m_quantizer;
    QString m_optimizingId;
    double m_optimizeProgress = 0.0;
    QString m_loadError;
    quint64 m_loadGeneration = 0;
};

} // namespace vesper
