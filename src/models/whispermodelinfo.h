#pragma once

#include <QJsonObject>
#include <QLocale>
#include <QString>
#include <QUrl>

#include <optional>

namespace vesper {

/// The engine that reads a model file.
enum class SpeechEngine { Whisper, Parakeet };

/// One speech model of the catalogue. Immutable value; `id` is its identity.
struct WhisperModelInfo {
    QString id;
    QString displayName;
    /// Name of the model file, the same on the model host and on disk.
    QString filename;
    QUrl downloadURL;
    /// Nominal size, shown to the user; never used to check a downloaded file.
    qint64 sizeBytes = 0;
    /// French quality label.
    QString quality;
    /// True for the model shipped with the application.
    bool isEmbedded = false;
    /// The engine that reads the file.
    SpeechEngine engine = SpeechEngine::Whisper;

    /// `sizeBytes` in decimal units (1 kB = 1000 bytes), worded in the user's locale.
    QString sizeFormatted() const;

    /// {"id", "displayName", "filename", "downloadURL", "sizeBytes", "quality", "isEmbedded"},
    /// plus "engine" ("parakeet") for a model that Whisper does not read.
    QJsonObject toJson() const;
    /// None when a key is missing or has the wrong type.
    static std::optional<WhisperModelInfo> fromJson(const QJsonObject &object);

    friend bool operator==(const WhisperModelInfo &, const WhisperModelInfo &) = default;
};

/// A byte count in decimal units in the given locale (default: the user's).
QString formatByteCount(qint64 bytes, const QLocale &locale);
QString formatByteCount(qint64 bytes);

} // namespace vesper
