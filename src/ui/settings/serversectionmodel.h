#pragma once

#include "store/servertokenstore.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vesper {

class ServerTranscriber;

/// The model card's transcription server: whether dictations go to a server
/// (the local model stays the fallback), its address and kind, and its token.
/// The address is checked before it is stored (https, or http to this
/// machine); the token goes to the desktop's secret service or an owner-only
/// file on a worker thread, never to the settings or the log.
class ServerSectionModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by SettingsWindow")

    /// The engine "Serveur" is the one in use.
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(QString address READ address NOTIFY changed)
    /// "whisper" or "openai".
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    /// The last refusal of an address or failure to keep the token, or "".
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    /// Where the token is ("Aucun jeton", "Jeton dans le trousseau du bureau"…).
    Q_PROPERTY(QString tokenStatus READ tokenStatus NOTIFY changed)

public:
    /// `server`: the provider's server, told of a new token (may be null).
    explicit ServerSectionModel(ServerTranscriber *server,
                                ServerTokenStore store = ServerTokenStore(),
                                QObject *parent = nullptr);

    bool enabled() const;
    QString address() const;
    QString kind() const;
    QString errorText() const { return m_error; }
    QString tokenStatus() const { return m_tokenStatus; }

    /// Turns the server on (only with an accepted address stored) or off.
    Q_INVOKABLE void setEnabled(bool on);
    /// Checks and stores the address and kind; false (and the reason shown
    /// and logged) when the address is refused.
    Q_INVOKABLE bool apply(const QString &address, const QString &kind);
    /// Keeps `token` (empty: forgets it).
    Q_INVOKABLE void saveToken(const QString &token);

Q_SIGNALS:
    void changed();
    /// The token was stored (or forgotten) and handed to the server.
    void tokenSaved();

private:
    void setError(const QString &text);
    void showPlace(ServerTokenStore::Place place);

    QPointer<ServerTranscriber> m_server;
    ServerTokenStore m_store;
    QString m_error;
    QString m_tokenStatus;
};

} // namespace vesper
