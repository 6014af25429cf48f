#include "app/comfortwiring.h"

#include "audio/audiocaptureservice.h"
#include "audio/cueplayer.h"
#include "audio/dictationcues.h"
#include "core/appstatemachine.h"
#include "desktop/mediapauser.h"
#include "store/settingsstore.h"

#include <QDBusConnection>

namespace vesper {

ComfortWiring::ComfortWiring(AudioCaptureService &audio, AppStateMachine &machine, QObject *parent)
    : QObject(parent)
    , m_machine(machine)
{
    const SettingsStore *settings = &SettingsStore::shared();
    // Sounds: the cues are uploaded to the sound server once they are on;
    // the start cue's span is dropped from the take so it never reaches the transcript.
    const auto makeCues = [this] {
        if (!m_cuePlayer && SettingsStore::shared().soundsEnabled())
            m_cuePlayer = std::make_unique<CuePlayer>();
    };
    makeCues();
    connect(settings, &SettingsStore::soundsEnabledChanged, this, makeCues);
    audio.setLeadingDrop([] {
        return SettingsStore::shared().soundsEnabled() ? kStartCueDrop
                                                       : std::chrono::milliseconds{0};
    });
    m_dictationCues = std::make_unique<DictationCues>(
        m_machine.statePublisher(), [] { return SettingsStore::shared().soundsEnabled(); },
        [this](Cue cue) {
            if (m_cuePlayer)
                m_cuePlayer->play(cue);
        });

    // Music: players that play are paused at the press; after the take,
    // those paused here play again.
    m_mediaPauser = std::make_unique<MediaPauser>(QDBusConnection::sessionBus());
    connect(&m_machine, &AppStateMachine::stateChanged, this,
            [this, listening = false](const AppState &state) mutable {
                if (state.isListening() == listening)
                    return;
                listening = state.isListening();
                if (listening && SettingsStore::shared().pauseMediaWhileDictating())
                    m_mediaPauser->pause();
                else if (!listening)
                    m_mediaPauser->resume();
            });
}

ComfortWiring::~ComfortWiring() = default;

} // namespace vesper
