#pragma once

#include <QString>

#include <optional>

namespace vesper {

/// Where the transcription server's token is kept: the desktop's secret
/// service (libsecret) when one answers, else a file only its owner may read
/// (0600, in Vesper's config folder). Never in the settings, never logged.
///
/// Every call may block on D-Bus: call it off the main thread.
class ServerTokenStore
{
public:
    enum class Place { None, SecretService, File };

    /// `filePath`: the fallback file; `useSecretService`: false keeps the
    /// token in the file only. Without a session bus the file is used too.
    explicit ServerTokenStore(QString filePath = defaultFilePath(), bool useSecretService = true);

    /// `$XDG_CONFIG_HOME/Vesper/server-token`.
    static QString defaultFilePath();

    /// Stores `token` (an empty one forgets it, wherever it was); where it
    /// went, or nothing with `error` set.
    std::optional<Place> save(const QString &token, QString *error = nullptr) const;
    /// The stored token and where it was found; an empty token and None when
    /// there is none.
    std::pair<QString, Place> load() const;

private:
    bool writeFile(const QString &token, QString *error) const;

    QString m_filePath;
    bool m_useSecretService;
};

} // namespace vesper
