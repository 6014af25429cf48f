/*
 * Backs the server card. It reads and writes the engine, address and kind in the shared
 * SettingsStore and relays those three change signals as changed. Address and kind are checked
 * before they are stored; a refusal goes into the error text and the log. Token loads and saves
 * run on a global thread-pool worker. Their result comes back to the application object's thread
 * through a queued call, and a QPointer skips it if the card was destroyed meanwhile. Until the
 * first load answers, the token status reads "…".
 */
#include "ui/settings/serversectionmodel.h"

#include "core/vesperlogger.h"
#include "speech/engines/serverrequest.h"
#include "speech/engines/servertranscriber.h"
#include "store/settingsstore.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace vesper {

ServerSectionModel::ServerSectionModel(ServerTranscriber *server, ServerTokenStore store,
                                       QObject *parent)
    : QObject(parent)
    , m_server(server)
    , m_store(std::move(store))
    , m_tokenStatus(QStringLiteral("…"))
{
    SettingsStore &settings = SettingsStore::shared();
    connect(&settings, &SettingsStore::speechEngineChanged, this, &ServerSectionModel::changed);
    connect(&settings, &SettingsStore::serverUrlChanged, this, &ServerSectionModel::changed);
    connect(&settings, &SettingsStore::serverKindChanged, this, &ServerSectionModel::changed);
    // Where the token is: the secret service answers over D-Bus.
    QPointer<ServerSectionModel> self = this;
    // The store is captured by copy, so the worker never touches the member. Only the place is
    // taken from the load result.
    QThreadPool::globalInstance()->start([self, store = m_store] {
        const ServerTokenStore::Place place = store.load().second;
        // Queuing on the application object runs the lambda on its thread, so showPlace and the
        // emitted signal stay off the worker.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, place] {
                if (self)
                    self->showPlace(place);
            },
            Qt::QueuedConnection);
    });
}

bool ServerSectionModel::enabled() const
{
    return SettingsStore::shared().speechEngine() == QLatin1String("server");
}

QString ServerSectionModel::address() const
{
    return SettingsStore::shared().serverUrl();
}

QString ServerSectionModel::kind() const
{
    // A stored kind that serverKindFromRaw cannot parse is shown as WhisperCpp's raw value.
    return rawValue(
        serverKindFromRaw(SettingsStore::shared().serverKind()).value_or(ServerKind::WhisperCpp));
}

void ServerSectionModel::setError(const QString &text)
{
    // An empty text clears the error without logging anything.
    if (!text.isEmpty())
        vlog(QStringLiteral("ERREUR Serveur: ") + text);
    m_error = text;
    Q_EMIT changed();
}

void ServerSectionModel::setEnabled(bool on)
{
    SettingsStore &settings = SettingsStore::shared();
    // Only switching on checks the stored address; switching off always proceeds and clears the
    // error.
    if (on) {
        if (const std::optional<QString> problem = serverAddressProblem(settings.serverUrl())) {
            setError(*problem);
            return;
        }
    }
    setError(QString());
    settings.setSpeechEngine(on ? QStringLiteral("server") : QStringLiteral("local"));
}

bool ServerSectionModel::apply(const QString &address, const QString &kind)
{
    const std::optional<ServerKind> parsed = serverKindFromRaw(kind);
    // The address is checked before the kind, so when both are wrong only the address problem is
    // shown.
    if (const std::optional<QString> problem = serverAddressProblem(address)) {
        setError(*problem);
        return false;
    }
    if (!parsed) {
        setError(QStringLiteral("Type de serveur inconnu : %1").arg(kind));
        return false;
    }
    setError(QString());
    SettingsStore &settings = SettingsStore::shared();
    settings.setServerKind(rawValue(*parsed));
    // The address is stored trimmed, the same text that serverAddressProblem accepted.
    settings.setServerUrl(address.trimmed());
    return true;
}

void ServerSectionModel::saveToken(const QString &token)
{
    // The status changes at once, before the worker starts, so the card shows that a save is under
    // way.
    m_tokenStatus = QStringLiteral("Enregistrement du jeton…");
    Q_EMIT changed();
    QPointer<ServerSectionModel> self = this;
    // The token is captured by value into the worker and then into the main-thread lambda.
    QThreadPool::globalInstance()->start([self, store = m_store, token] {
        QString error;
        const std::optional<ServerTokenStore::Place> place = store.save(token, &error);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, place, error, token] {
                if (!self)
                    return;
                // On failure the store's own message is shown, and the status is set to the None
                // text.
                if (!place) {
                    self->setError(QStringLiteral("Jeton non enregistré (%1)").arg(error));
                    self->showPlace(ServerTokenStore::Place::None);
                    return;
                }
                // The transcriber pointer may be null, either passed so or destroyed since, and is
                // then skipped.
                if (self->m_server)
                    self->m_server->setToken(token);
                // The log says only whether the token was forgotten or where it went; the token
                // itself is never written.
                vlog(token.isEmpty() ? QStringLiteral("Serveur: jeton oublié")
                                     : QStringLiteral("Serveur: jeton enregistré (%1)")
                                           .arg(*place == ServerTokenStore::Place::SecretService
                                                    ? QStringLiteral("trousseau du bureau")
                                                    : QStringLiteral("fichier réservé au compte")));
                // changed is emitted before tokenSaved, so the card's status is current when
                // tokenSaved arrives.
                self->showPlace(*place);
                Q_EMIT self->tokenSaved();
            },
            Qt::QueuedConnection);
    });
}

void ServerSectionModel::showPlace(ServerTokenStore::Place place)
{
    // Each place sets its own text, and changed is emitted after the switch in every case.
    switch (place) {
    case ServerTokenStore::Place::None:
        m_tokenStatus = QStringLiteral("Aucun jeton");
        break;
    case ServerTokenStore::Place::SecretService:
        m_tokenStatus = QStringLiteral("Jeton dans le trousseau du bureau");
        break;
    case ServerTokenStore::Place::File:
        m_tokenStatus = QStringLiteral("Jeton dans un fichier lisible par vous seul");
        break;
    }
    Q_EMIT changed();
}

} // namespace vesper
