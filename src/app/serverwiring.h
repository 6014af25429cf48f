#pragma once

#include <QObject>

namespace vesper {

class SpeechProvider;

/// The transcription server: the speech provider is pointed at the server
/// the settings name (or at none) and follows them; the server's token is
/// read off the main thread. Main thread.
class ServerWiring : public QObject
{
    Q_OBJECT

public:
    explicit ServerWiring(SpeechProvider &speech, QObject *parent = nullptr);

private:
    void setupServer();
    void configureServer();

    SpeechProvider &m_speech;
};

} // namespace vesper
