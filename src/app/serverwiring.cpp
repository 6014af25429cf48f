/*
 * Points the speech provider's server transcriber at the address and kind named in the settings,
 * and configures it again whenever the engine, URL or kind setting changes. An empty address
 * leaves transcription local. The server's token is loaded from the token store on a pool thread
 * and handed back to the main thread.
 */
#include "app/serverwiring.h"

#include "core/vesperlogger.h"
#include "speech/speechprovider.h"
#include "store/servertokenstore.h"
#include "store/settingsstore.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace vesper {

ServerWiring::ServerWiring(SpeechProvider &speech, QObject *parent)
    : QObject(parent)
    , m_speech(speech)
{
    setupServer();
}

// --- transcription server ---
void ServerWiring::setupServer()
{
    configureServer();
    SettingsStore &settings = SettingsStore::shared();
    connect(&settings, &SettingsStore::speechEngineChanged, this, &ServerWiring::configureServer);
    connect(&settings, &SettingsStore::serverUrlChanged, this, &ServerWiring::configureServer);
    connect(&settings, &SettingsStore::serverKindChanged, this, &ServerWiring::configureServer);
    // The secret service answers over D-Bus: asked on a worker thread.
    QPointer<SpeechProvider> speech = &m_speech;
    QThreadPool::globalInstance()->start([speech] {
        const auto [token, place] = ServerTokenStore().load();
        // Queued to the application object, so setToken runs on the main thread. The QPointer
        // skips it when the provider was destroyed while the store was being read.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [speech, token = token] {
                if (speech)
                    speech->server().setToken(token);
            },
            Qt::QueuedConnection);
    });
}

void ServerWiring::configureServer()
{
    const SettingsStore &settings = SettingsStore::shared();
    ServerTranscriber &server = m_speech.server();
    // Any engine other than "server" clears the address. The log line appears only when the server
    // had been active.
    if (settings.speechEngine() != QLatin1String("server")) {
        if (server.isActive())
            vlog(QStringLiteral("Serveur: désactivé — transcription locale"));
        server.configure(QString(), ServerKind::WhisperCpp);
        return;
    }
    const QString address = settings.serverUrl();
    // A raw kind that is not recognised falls back to WhisperCpp.
    const ServerKind kind =
        serverKindFromRaw(settings.serverKind()).value_or(ServerKind::WhisperCpp);
    // A bad address is logged and the transcriber gets an empty address, so dictation stays local,
    // though the chosen kind is still passed.
    if (const std::optional<QString> problem = serverAddressProblem(address)) {
        vlog(QStringLiteral("ERREUR Serveur: %1 — transcription locale").arg(*problem));
        server.configure(QString(), kind);
        return;
    }
    server.configure(address, kind);
    vlog(QStringLiteral("Serveur: les dictées vont à %1 (%2), le modèle local en secours")
             .arg(serverEndpoint(address, kind).toString(), rawValue(kind)));
}
// --- end transcription server ---

} // namespace vesper
