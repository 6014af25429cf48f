#include "app/doctorcommand.h"

#include "app/backends.h"
#include "app/singleinstance.h"
#include "audio/pulsesource.h"
#include "desktop/desktopsession.h"
#include "desktop/hotkeyguide.h"
#include "desktop/remotedesktopneeds.h"
#include "models/embeddedmodel.h"
#include "models/modeldownloadmanager.h"
#include "models/whispermodelregistry.h"
#include "store/settingsstore.h"

#include <QCoreApplication>
#include <QString>

#include <wayland-version.h>
#include <whisper.h>

#include <chrono>
#include <cstdio>

namespace vesper {

namespace {

/// How long the running instance may take to say whether it may type.
constexpr std::chrono::milliseconds kAccessQueryTimeout{2000};

void say(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

/// The model file the application would load: the chosen downloaded model,
/// else the first embedded one found.
QString modelInUse(QString *name)
{
    const QString id = SettingsStore::shared().whisperModelId();
    if (!id.isEmpty() && id != QLatin1String("small")) {
        if (const auto model = WhisperModelRegistry::model(id)) {
            ModelDownloadManager downloads;
            if (downloads.isModelDownloaded(*model)) {
                *name = model->id;
                return downloads.localPath(*model);
            }
        }
    }
    if (const auto shipped = findShippedModel(QCoreApplication::applicationDirPath())) {
        *name = shipped->name;
        return shipped->path;
    }
    return {};
}

/// Whether Vesper may type: a back end that needs the desktop's consent is
/// asked through the running instance, which knows the user's answer; KDE's
/// portal without PipeWire cannot open a session at all.
QString keyboardAccess(const SessionInfo &session, const BackendChoice &choice, QStringList *fixes)
{
    if (choice.paste == PasteBackend::Unavailable)
        return QStringLiteral("non");
    if (choice.paste != PasteBackend::RemoteDesktopPortal)
        return QStringLiteral("oui");
    if (session.pipeWireMissing && isKdeDesktop(session.desktop)) {
        *fixes << QStringLiteral("Collage indisponible : ") +
                      remoteDesktopFailureCause(session.desktop, 2, false) + QLatin1Char('.');
        return QStringLiteral("non");
    }
    const auto answer = SingleInstance().send(QStringLiteral("access"), kAccessQueryTimeout);
    if (!answer)
        return QStringLiteral("oui");
    const QString problem = *answer;
    // Asked at the first paste: the fix list already says what the desktop asks.
    if (problem.startsWith(QStringLiteral("Collage à demander")))
        return QStringLiteral("à demander (au premier collage)");
    if (problem.startsWith(QLatin1String("Raccourci")) ||
        problem.startsWith(QLatin1String("Collage"))) {
        *fixes << problem.split(QLatin1Char('\n'));
        return QStringLiteral("non");
    }
    // No running instance: nobody has asked the desktop yet.
    return QStringLiteral("inconnu (demandé par le bureau au premier collage)");
}

} // namespace

int runDoctorCommand(const QStringList &)
{
    QStringList fixes;
    say(QStringLiteral("Vesper %1 — diagnostic").arg(QStringLiteral(VESPER_VERSION)));
    say(QStringLiteral("Versions : Qt %1, whisper.cpp %2, libwayland %3")
            .arg(QString::fromLatin1(qVersion()), QString::fromLatin1(whisper_version()),
                 QStringLiteral(WAYLAND_VERSION)));

    const DesktopSession session(readSession(&keyboardReadProblem), false);
    for (const QString &line : session.describe())
        say(QStringLiteral("Session : ") + line);
    const BackendChoice &choice = session.choice();
    say(QStringLiteral("Raccourci : ") +
        hotkeyGuide(choice.hotkey, SettingsStore::shared().hotkey().displayName()));
    if (choice.paste == PasteBackend::Unavailable)
        fixes << QStringLiteral(
            "Collage impossible dans cette session : choisir le mode presse-papier "
            "(outputMode=clipboard) ou ouvrir une session X11.");
    if (session.info().isWayland()) {
        fixes << QStringLiteral("Raccourci sous Wayland : ") + controlCommandsGuide() +
                     QLatin1Char('.');
        if (choice.paste == PasteBackend::RemoteDesktopPortal &&
            !(session.info().pipeWireMissing && isKdeDesktop(session.info().desktop)))
            fixes << QStringLiteral("Collage : ") +
                         keyboardConsentNote(session.info().desktop,
                                             session.info().remoteDesktopPortalVersion);
    }

    // The microphone a dictation would record: the one chosen in the settings, else the default.
    const QString chosen = SettingsStore::shared().inputDevice();
    const Outcome microphone = PulseSource::checkMicrophone(chosen);
    if (microphone) {
        PulseSource source(PulseSource::kServerTimeout, chosen);
        QString description;
        if (source.open())
            description = source.sourceDescription() + QStringLiteral(" (") + source.sourceName() +
                          QLatin1Char(')');
        const bool usesChoice = !chosen.isEmpty() && source.notice().isEmpty();
        say(QStringLiteral("Son : serveur PulseAudio/PipeWire joignable ; %1 : %2")
                .arg(usesChoice ? QStringLiteral("micro choisi")
                                : QStringLiteral("micro par défaut"),
                     description.isEmpty() ? QStringLiteral("présent") : description));
        if (!source.notice().isEmpty())
            say(QStringLiteral("Son : ") + source.notice());
    } else {
        say(QStringLiteral("Son : %1").arg(microphone.failure().message));
        fixes << QStringLiteral("Micro : démarrer PulseAudio ou PipeWire et choisir un micro comme "
                                "source par défaut (vérifier avec « pactl info »).");
    }

    QString modelName;
    const QString modelPath = modelInUse(&modelName);
    if (modelPath.isEmpty()) {
        say(QStringLiteral("Modèle : aucun trouvé (moteur whisper.cpp)"));
        fixes << QStringLiteral(
            "Modèle : « make run » télécharge le modèle par défaut (ggml-small.bin).");
    } else {
        say(QStringLiteral("Modèle : %1, moteur whisper.cpp (CPU), fichier %2")
                .arg(modelName, modelPath));
    }

    say(QStringLiteral("Permissions : micro %1, accès clavier %2")
            .arg(microphone ? QStringLiteral("oui") : QStringLiteral("non"),
                 keyboardAccess(session.info(), choice, &fixes)));

    if (fixes.isEmpty()) {
        say(QStringLiteral("Rien ne manque."));
    } else {
        say(QStringLiteral("À faire :"));
        for (const QString &fix : fixes)
            say(QStringLiteral("  - ") + fix);
    }
    std::fflush(stdout);
    const bool complete =
        choice.paste != PasteBackend::Unavailable && microphone && !modelPath.isEmpty();
    return complete ? 0 : 1;
}

} // namespace vesper
