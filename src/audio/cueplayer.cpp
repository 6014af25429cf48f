/*
 * Synthesises short sine-tone cues, uploads each once into the PulseAudio sample cache and plays
 * them by name. A Connection starts its loop; when its context becomes ready, every cue gets an
 * upload stream that write callbacks fill and then finish, and a stream that terminates with all
 * bytes written counts toward `uploaded`. play fires only once every cue is counted and the
 * connection is not lost; a lost connection is replaced on the next play, which itself stays
 * silent.
 */
#include "audio/cueplayer.h"

#include "core/vesperlogger.h"
#include "audio/pulseloop.h"

#include <pulse/context.h>
#include <pulse/scache.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <array>
#include <atomic>
#include <cmath>
#include <numbers>

namespace vesper {

namespace {

// Its order matches `uploads`: slot i holds kAllCues[i].
constexpr std::array kAllCues{Cue::Start, Cue::Stop, Cue::Error};
/// Fade in and out of every note, so it starts and ends without a click.
constexpr std::chrono::milliseconds kCueFade = 5ms;
// Peak amplitude of every cue, before the fade envelope.
constexpr float kCueLevel = 0.3f;

} // namespace

std::vector<double> cueNotes(Cue cue)
{
    switch (cue) {
    case Cue::Start:
        return {660.0, 990.0};
    case Cue::Stop:
        return {990.0, 660.0};
    case Cue::Error:
        return {330.0};
    }
    // Reached only for a value outside the enum; the cue then has no samples.
    return {};
}

std::vector<float> cueSamples(Cue cue, int rate)
{
    const auto noteLength = cue == Cue::Error ? kErrorCueLength : kCueNote;
    // Frames per note, truncated: a 100 ms note at 48000 Hz gives 4800 frames.
    const auto frames = static_cast<std::size_t>(rate * noteLength.count() / 1000);
    const double fade = static_cast<double>(rate) * static_cast<double>(kCueFade.count()) / 1000.0;
    std::vector<float> samples;
    for (const double hz : cueNotes(cue)) {
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i);
            // Ramps up over the fade span, holds at 1, ramps down; the first and last frame of
            // each note are 0 (the fade span is 240 frames at 48000 Hz).
            const double envelope =
                std::min({1.0, t / fade, static_cast<double>(frames - 1 - i) / fade});
            // Notes are laid end to end, each starting at phase 0 because `t` restarts per note.
            samples.push_back(static_cast<float>(kCueLevel * envelope *
                                                 std::sin(2.0 * std::numbers::pi * hz * t / rate)));
        }
    }
    return samples;
}

QString cueSampleName(Cue cue)
{
    switch (cue) {
    case Cue::Start:
        return QStringLiteral("vesper-start");
    case Cue::Stop:
        return QStringLiteral("vesper-stop");
    case Cue::Error:
        return QStringLiteral("vesper-error");
    }
    return {};
}

/// The server connection; its callbacks run on the loop thread.
struct CuePlayer::Connection : PulseLoop {

    /// One cue on its way into the sample cache.
    struct Upload {
        Connection *connection = nullptr;
        Cue cue = Cue::Start;
        pa_stream *stream = nullptr;
        std::vector<float> samples;
        std::size_t written = 0; // bytes
    };
    // The streams' callbacks hold pointers into this array, so its Uploads must stay where they
    // are for the Connection's lifetime.
    std::array<Upload, kAllCues.size()> uploads;
    // Counted on the loop thread, read on the caller's thread, hence atomic.
    std::atomic<int> uploaded{0};

    ~Connection()
    {
        stop(); // the streams go before the context does
        for (Upload &upload : uploads) {
            if (upload.stream) {
                // The callbacks are cleared before the stream is released, so none can reach this
                // Upload once it is gone.
                pa_stream_set_state_callback(upload.stream, nullptr, nullptr);
                pa_stream_set_write_callback(upload.stream, nullptr, nullptr);
                pa_stream_unref(upload.stream);
            }
        }
    }

    static void onState(pa_context *c, void *userdata)
    {
        auto *self = static_cast<Connection *>(userdata);
        // Only the ready state starts the uploads; other state changes do nothing here.
        if (pa_context_get_state(c) == PA_CONTEXT_READY) {
            for (std::size_t i = 0; i < kAllCues.size(); ++i)
                self->upload(self->uploads[i], kAllCues[i]);
        }
    }

    void upload(Upload &u, Cue cue)
    {
        u.connection = this;
        u.cue = cue;
        u.samples = cueSamples(cue);
        u.written = 0;
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32NE;
        spec.rate = kCueRate;
        spec.channels = 1;
        u.stream = pa_stream_new(context, cueSampleName(cue).toUtf8().constData(), &spec, nullptr);
        // Without a stream this cue never counts, so isReady stays false for this connection.
        if (!u.stream)
            return;
        pa_stream_set_state_callback(u.stream, &onUploadState, &u);
        pa_stream_set_write_callback(u.stream, &onWrite, &u);
        // The upload length is the cue's total size in bytes; the server then asks for data
        // through onWrite.
        pa_stream_connect_upload(u.stream, u.samples.size() * sizeof(float));
    }

    static void onWrite(pa_stream *s, std::size_t requested, void *userdata)
    {
        auto *u = static_cast<Upload *>(userdata);
        const std::size_t total = u->samples.size() * sizeof(float);
        // The server may ask for less than remains, so writing can take several callbacks;
        // `written` tracks the byte offset.
        const std::size_t chunk = std::min(requested, total - u->written);
        if (chunk > 0) {
            pa_stream_write(s, reinterpret_cast<const char *>(u->samples.data()) + u->written,
                            chunk, nullptr, 0, PA_SEEK_RELATIVE);
            u->written += chunk;
        }
        // Once every byte is written, no further writes are accepted and finishing the upload lets
        // the server terminate the stream.
        if (u->written == total) {
            pa_stream_set_write_callback(s, nullptr, nullptr);
            pa_stream_finish_upload(s);
        }
    }

    static void onUploadState(pa_stream *s, void *userdata)
    {
        auto *u = static_cast<Upload *>(userdata);
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_TERMINATED: // the upload is done: the sample is in the cache
            // A stream that terminates before all bytes were written does not count as uploaded.
            if (u->written == u->samples.size() * sizeof(float))
                u->connection->uploaded.fetch_add(1);
            [[fallthrough]];
        case PA_STREAM_FAILED:
            pa_stream_set_state_callback(s, nullptr, nullptr);
            pa_stream_set_write_callback(s, nullptr, nullptr);
            pa_stream_unref(s);
            // Cleared so the destructor skips a stream already released here.
            u->stream = nullptr;
            break;
        default:
            break;
        }
    }
};

CuePlayer::CuePlayer()
{
    connectToServer();
}

CuePlayer::~CuePlayer() = default;

void CuePlayer::connectToServer()
{
    m_connection.reset(); // its loop thread ends first
    m_connection = std::make_unique<Connection>();
    Connection &c = *m_connection;
    c.start("Vesper", &Connection::onState, &c);
}

bool CuePlayer::isReady() const
{
    return m_connection->uploaded.load() == static_cast<int>(kAllCues.size()) &&
           !m_connection->isLost();
}

void CuePlayer::play(Cue cue)
{
    if (m_connection->isLost()) {
        // Logged only if this connection had uploaded something, so a server that was never
        // reached stays quiet.
        if (m_connection->uploaded.load() > 0)
            vlog(QStringLiteral("Sons: serveur de son perdu — nouvelle connexion"));
        connectToServer();
        return;
    }
    Connection &c = *m_connection;
    // Uploads still pending: the cue is skipped, not queued.
    if (!isReady())
        return;
    // The context belongs to the loop thread, so its state is read and the sample played under the
    // loop's lock.
    pa_threaded_mainloop_lock(c.loop);
    if (pa_context_get_state(c.context) == PA_CONTEXT_READY) {
        // The operation is released at once; whether the sample played is never awaited.
        if (pa_operation *op =
                pa_context_play_sample(c.context, cueSampleName(cue).toUtf8().constData(), nullptr,
                                       PA_VOLUME_NORM, nullptr, nullptr))
            pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(c.loop);
}

} // namespace vesper
