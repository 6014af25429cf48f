/*
 * Opens a PulseAudio record stream on a chosen or default microphone. querySource connects a
 * Query, a PulseLoop holding the server's answers, and waits under its lock for readiness, server
 * info and source info, all bounded by one deadline; it then subscribes to source events and keeps
 * the connection open. open runs that query and opens a blocking float32 simple-API stream on the
 * same server at the source's rate and channels. read fills blocks from it and checks the Query's
 * atomic loss flag, which the loop thread sets when the source or server goes.
 */
#include "audio/pulsesource.h"

#include "audio/pulseloop.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/simple.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <atomic>
#include <cstring>

namespace vesper {

namespace {

constexpr const char *kClientName = "Vesper";
constexpr const char *kStreamName = "Dictée";

QString paError(int error)
{
    return QString::fromUtf8(pa_strerror(error));
}

} // namespace

/// The connection used to ask the server for the default source and, during
/// the session, to hear of that source's removal or of the server's end.
/// Every field but `loss` is read and written with the main loop's lock held.
struct PulseSource::Query : PulseLoop {
    enum class Loss { None, SourceRemoved, ServerGone };

    pa_time_event *deadline = nullptr;
    bool timedOut = false;
    bool ready = false;

    // Answers of the server.
    bool serverInfoDone = false;
    QString defaultSourceName;
    bool sourceInfoDone = false;
    bool sourceFound = false;
    bool sourceIsMonitor = false;
    // Matched by onSubscription against removal events; PA_INVALID_INDEX until a source is found.
    quint32 sourceIndex = PA_INVALID_INDEX;
    QString sourceDescription;
    pa_sample_spec spec{};

    // Atomic because the loop thread writes it without the lock while read() loads it.
    std::atomic<Loss> loss{Loss::None};

    bool failed() const
    {
        // Only the two end states count; a context still connecting keeps waitFor waiting.
        const pa_context_state_t state = pa_context_get_state(context);
        return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
    }

    /// Waits, lock held, until `done` holds, the server fails or the deadline passes.
    template<typename Pred> bool waitFor(Pred done)
    {
        // pa_threaded_mainloop_wait releases the lock while sleeping and retakes it when
        // signalled, so each callback must signal for the predicate to be rechecked.
        while (!done()) {
            // Checked before sleeping, so a timeout or failure already recorded ends the wait
            // instead of blocking for good.
            if (timedOut || failed())
                return false;
            pa_threaded_mainloop_wait(loop);
        }
        return true;
    }

    static void onState(pa_context *c, void *userdata)
    {
        auto *q = static_cast<Query *>(userdata);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            q->ready = true;
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // A plain store, so a server end overrides an earlier SourceRemoved.
            q->loss.store(Loss::ServerGone);
            break;
        default:
            break;
        }
        pa_threaded_mainloop_signal(q->loop, 0);
    }

    static void onDeadline(pa_mainloop_api *, pa_time_event *, const struct timeval *,
                           void *userdata)
    {
        auto *q = static_cast<Query *>(userdata);
        q->timedOut = true;
        pa_threaded_mainloop_signal(q->loop, 0);
    }

    static void onServerInfo(pa_context *, const pa_server_info *info, void *userdata)
    {
        auto *q = static_cast<Query *>(userdata);
        if (info && info->default_source_name)
            q->defaultSourceName = QString::fromUtf8(info->default_source_name);
        q->serverInfoDone = true;
        pa_threaded_mainloop_signal(q->loop, 0);
    }

    static void onSourceInfo(pa_context *, const pa_source_info *info, int eol, void *userdata)
    {
        auto *q = static_cast<Query *>(userdata);
        // libpulse calls this once per match with eol 0, then once with eol nonzero; only that
        // last call marks the answer done, so an unknown name leaves sourceFound false.
        if (eol == 0 && info) {
            q->sourceFound = true;
            q->sourceIndex = info->index;
            // A sink's monitor carries that sink's index; a real input has PA_INVALID_INDEX.
            q->sourceIsMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
            q->sourceDescription = QString::fromUtf8(info->description ? info->description : "");
            q->spec = info->sample_spec;
            return;
        }
        q->sourceInfoDone = true;
        pa_threaded_mainloop_signal(q->loop, 0);
    }

    static void onSubscription(pa_context *, pa_subscription_event_type_t type, uint32_t index,
                               void *userdata)
    {
        auto *q = static_cast<Query *>(userdata);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE &&
            index == q->sourceIndex) {
            Loss expected = Loss::None;
            // Compare-exchange from None keeps a ServerGone already stored from being replaced.
            q->loss.compare_exchange_strong(expected, Loss::SourceRemoved);
        }
    }
};

PulseSource::PulseSource(std::chrono::milliseconds serverTimeout, QString preferredSource)
    : m_serverTimeout(serverTimeout)
    , m_preferredSource(std::move(preferredSource))
{
}

PulseSource::~PulseSource()
{
    if (m_stream)
        pa_simple_free(m_stream);
    m_query.reset();
}

Outcome PulseSource::checkDefaultMicrophone(std::chrono::milliseconds serverTimeout)
{
    // A throwaway instance runs only the query step; its destructor closes the connection, no
    // stream having been opened.
    PulseSource source(serverTimeout);
    return source.querySource();
}

Outcome PulseSource::checkMicrophone(const QString &preferredSource,
                                     std::chrono::milliseconds serverTimeout)
{
    PulseSource source(serverTimeout, preferredSource);
    return source.querySource();
}

QString PulseSource::absentSourceNotice(const QString &sourceName)
{
    return QStringLiteral("Micro choisi « %1 » absent : micro par défaut utilisé").arg(sourceName);
}

Outcome PulseSource::querySource()
{
    m_notice.clear();
    // The new Query is built before the old one is destroyed, so the old loop thread stops before
    // the new one starts.
    m_query = std::make_unique<Query>();
    Query &q = *m_query;
    // Never spawn a server of our own: a missing one is reported.
    switch (q.start(kClientName, &Query::onState, &q)) {
    case PulseLoop::Start::Started:
        break;
    case PulseLoop::Start::NoMemory:
        return Failure::text(QStringLiteral("Connexion au serveur de son impossible (mémoire)"));
    case PulseLoop::Start::NoServer:
        return Failure::text(QStringLiteral("Aucun serveur de son (PulseAudio ou PipeWire) "
                                            "n'est joignable : %1")
                                 .arg(paError(pa_context_errno(q.context))));
    case PulseLoop::Start::NoThread:
        return Failure::text(QStringLiteral("Connexion au serveur de son impossible"));
    }

    pa_threaded_mainloop_lock(q.loop);
    // Milliseconds to microseconds: the 3000 ms default sets the deadline 3 000 000 µs after
    // pa_rtclock_now().
    const auto waitUsec = static_cast<pa_usec_t>(m_serverTimeout.count()) * PA_USEC_PER_MSEC;
    q.deadline =
        pa_context_rttime_new(q.context, pa_rtclock_now() + waitUsec, &Query::onDeadline, &q);

    // The loop lock is held from here to the final unlock, so every early return goes through
    // unlockWith.
    const auto unlockWith = [&](QString message) -> Outcome {
        pa_threaded_mainloop_unlock(q.loop);
        return Failure::text(std::move(message));
    };
    const auto serverFailure = [&]() -> Outcome {
        // A timeout on a live context means a server too slow to answer; a failed context means
        // none reachable, reported with libpulse's reason.
        if (q.timedOut && !q.failed()) {
            return unlockWith(QStringLiteral("Le serveur de son ne répond pas (après %1 ms)")
                                  .arg(m_serverTimeout.count()));
        }
        return unlockWith(QStringLiteral("Aucun serveur de son (PulseAudio ou PipeWire) "
                                         "n'est joignable : %1")
                              .arg(paError(pa_context_errno(q.context))));
    };

    if (!q.waitFor([&] { return q.ready; }))
        return serverFailure();

    pa_operation *op = pa_context_get_server_info(q.context, &Query::onServerInfo, &q);
    if (op)
        pa_operation_unref(op);
    if (!op || !q.waitFor([&] { return q.serverInfoDone; }))
        return serverFailure();
    if (q.defaultSourceName.isEmpty() && m_preferredSource.isEmpty())
        return unlockWith(QStringLiteral("Aucun micro disponible"));

    const auto askSource = [&](const QString &name) {
        // Reset per request because askSource may run twice: for the preferred name, then for the
        // default.
        q.sourceInfoDone = false;
        q.sourceFound = false;
        q.sourceIsMonitor = false;
        pa_operation *asked = pa_context_get_source_info_by_name(
            q.context, name.toUtf8().constData(), &Query::onSourceInfo, &q);
        if (asked)
            pa_operation_unref(asked);
        // False only when the request could not be sent or the wait ended on timeout or failure; a
        // missing source still returns true.
        return asked && q.waitFor([&] { return q.sourceInfoDone; });
    };
    // The user's microphone when the server has it (and it is one), else the default.
    QString chosenName = q.defaultSourceName;
    bool chosen = false;
    // A preferred name equal to the default is not asked for twice; it is handled by the default
    // query below.
    if (!m_preferredSource.isEmpty() && m_preferredSource != q.defaultSourceName) {
        if (!askSource(m_preferredSource))
            return serverFailure();
        // A monitor named as preferred is treated like an absent one: the default records and the
        // notice says so.
        chosen = q.sourceFound && !q.sourceIsMonitor;
        if (chosen)
            chosenName = m_preferredSource;
        else
            m_notice = absentSourceNotice(m_preferredSource);
    }
    // For example a preferred microphone unplugged on a server with no default source ends here.
    if (!chosen && q.defaultSourceName.isEmpty())
        return unlockWith(QStringLiteral("Aucun micro disponible"));
    if (!chosen && !askSource(q.defaultSourceName))
        return serverFailure();
    if (!q.sourceFound)
        return unlockWith(QStringLiteral("Aucun micro disponible"));
    // Only a default source can be a monitor here, since a monitor preferred source was turned
    // down above.
    if (q.sourceIsMonitor) {
        return unlockWith(QStringLiteral("Aucun micro disponible (la source par défaut « %1 » "
                                         "n'est que le retour d'une sortie son)")
                              .arg(q.sourceDescription));
    }
    if (!pa_sample_spec_valid(&q.spec))
        return unlockWith(
            QStringLiteral("Format du micro « %1 » inconnu").arg(q.sourceDescription));

    // From now on, hear of the source's removal (the server's end comes through onState).
    pa_context_set_subscribe_callback(q.context, &Query::onSubscription, &q);
    // No completion callback; removal events arrive through onSubscription on the loop thread.
    op = pa_context_subscribe(q.context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr);
    if (op)
        pa_operation_unref(op);

    // The deadline only guards the opening.
    if (q.deadline) {
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(q.loop);
        // Freed under the lock so the timer cannot fire once the session runs.
        api->time_free(q.deadline);
        q.deadline = nullptr;
    }
    m_sourceName = chosenName;
    m_sourceDescription = q.sourceDescription;
    m_rate = q.spec.rate;
    m_channels = q.spec.channels;
    pa_threaded_mainloop_unlock(q.loop);
    return {};
}

Outcome PulseSource::open()
{
    // On failure the query connection is dropped at once; on success it stays for the session.
    if (Outcome queried = querySource(); !queried) {
        m_query.reset();
        return queried;
    }

    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<uint32_t>(m_rate);
    spec.channels = static_cast<uint8_t>(m_channels);

    // Hand over data about every block so reads return at the block rate.
    pa_buffer_attr attr;
    // All 0xff bytes set every field to (uint32_t)-1, libpulse's value for its default; only
    // fragsize is then chosen.
    std::memset(&attr, 0xff, sizeof attr);
    // 20 ms at 48 kHz stereo float32 is 960 frames × 8 bytes = 7680 bytes per fragment.
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec));

    // The same server the query reached, named explicitly: no autospawn.
    const char *server = nullptr;
    pa_threaded_mainloop_lock(m_query->loop);
    // Read under the lock because the context belongs to the loop thread; a null result leaves
    // server null.
    const QByteArray serverName = pa_context_get_server(m_query->context)
                                      ? QByteArray(pa_context_get_server(m_query->context))
                                      : QByteArray();
    pa_threaded_mainloop_unlock(m_query->loop);
    if (!serverName.isEmpty())
        server = serverName.constData();

    int error = 0;
    m_stream =
        pa_simple_new(server, kClientName, PA_STREAM_RECORD, m_sourceName.toUtf8().constData(),
                      kStreamName, &spec, nullptr, &attr, &error);
    if (!m_stream) {
        // A failed stream drops the query connection too, so read() finds no stream.
        m_query.reset();
        return Failure::text(QStringLiteral("Impossible d'ouvrir le micro « %1 » : %2")
                                 .arg(m_sourceDescription, paError(error)));
    }
    return {};
}

bool PulseSource::read(AudioBlock &block, int frames)
{
    if (!m_stream) {
        m_endReason = QStringLiteral("Micro non ouvert");
        return false;
    }
    block.sampleRate = m_rate;
    block.channels = m_channels;
    block.stride = m_channels;
    block.frameLength = frames;
    // Interleaved: 320 stereo frames need 640 floats, read as 2560 bytes.
    block.samples.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(m_channels));

    int error = 0;
    const int rc = pa_simple_read(m_stream, block.samples.data(),
                                  block.samples.size() * sizeof(float), &error);

    // A removed source may have its stream moved elsewhere rather than killed:
    // either way this session's microphone is gone.
    switch (m_query->loss.load()) {
    case Query::Loss::SourceRemoved:
        m_endReason = QStringLiteral("Le micro « %1 » a disparu").arg(m_sourceDescription);
        return false;
    case Query::Loss::ServerGone:
        m_endReason = QStringLiteral("Le serveur de son s'est arrêté");
        return false;
    case Query::Loss::None:
        break;
    }
    // Loss is checked before rc, so a read that failed because the source or server vanished
    // reports that, not a read error.
    if (rc < 0) {
        m_endReason = QStringLiteral("Lecture du micro « %1 » interrompue : %2")
                          .arg(m_sourceDescription, paError(error));
        return false;
    }
    return true;
}

QString PulseSource::endReason() const
{
    return m_endReason;
}

} // namespace vesper
