#pragma once

#include <QObject>

#include <memory>

namespace vesper {

class AppStateMachine;
class AudioCaptureService;
class CuePlayer;
class DictationCues;
class MediaPauser;

/// The comforts around a dictation, as the settings ask: the start and end
/// tones (the start tone's span dropped from the take, so it is never
/// transcribed), and the music that plays paused while the user speaks.
/// Main thread.
class ComfortWiring : public QObject
{
    Q_OBJECT

public:
    ComfortWiring(AudioCaptureService &audio, AppStateMachine &machine, QObject *parent = nullptr);
    ~ComfortWiring() override;

private:
    AppStateMachine &m_machine;
    std::unique_ptr<CuePlayer> m_cuePlayer; // made once the sounds are on
    std::unique_ptr<DictationCues> m_dictationCues;
    std::unique_ptr<MediaPauser> m_mediaPauser;
};

} // namespace vesper
