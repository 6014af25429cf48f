#include "audio/pulsesourcelist.h"

#include "audio/pulseloop.h"

#include <QMetaObject>
#include <QPointer>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <list>
#include <memory>

namespace vesper {

/// Lives on the loop thread once started; `owner` is only posted to.
struct PulseSourceList::Connection : PulseLoop {
    PulseSourceList *owner = nullptr;
    int generation = 0; ///< which of the owner's connections this is
    /// One reading of the list (readings may overlap: each has its own).
    struct Reading {
        Connection *connection;
        std::vector<InputSource> sources;
    };
    /// Owned here, so readings the server never ends go with the connection.
    std::list<std::unique_ptr<Reading>> readings;

    void list()
    {
        readings.push_back(std::make_unique<Reading>(Reading{this, {}}));
        if (pa_operation *op =
                pa_context_get_source_info_list(context, &onSource, readings.back().get()))
            pa_operation_unref(op);
        else
            readings.pop_back();
    }

    void post(std::vector<InputSource> sources)
    {
        QMetaObject::invokeMethod(
            owner,
            [owner = owner, sources = std::move(sources)]() mutable {
                owner->publish(std::move(sources));
            },
            Qt::QueuedConnection);
    }

    static void onState(pa_context *c, void *userdata)
    {
        auto *self = static_cast<Connection *>(userdata);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            pa_context_set_subscribe_callback(c, &onEvent, self);
            if (pa_operation *op =
                    pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr))
                pa_operation_unref(op);
            self->list();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->post({}); // no server, no source
            QMetaObject::invokeMethod(
                self->owner,
                [owner = self->owner, generation = self->generation] { owner->lost(generation); },
                Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }

    static void onEvent(pa_context *, pa_subscription_event_type_t, uint32_t, void *userdata)
    {
        // A source came, went or changed (its description): read the list again.
        static_cast<Connection *>(userdata)->list();
    }

    static void onSource(pa_context *, const pa_source_info *info, int eol, void *userdata)
    {
        auto *reading = static_cast<Reading *>(userdata);
        if (eol != 0) {
            // The answer is whole (eol > 0) or failed (eol < 0: the server went away).
            Connection *self = reading->connection;
            if (eol > 0)
                self->post(std::move(reading->sources));
            self->readings.remove_if([&](const auto &r) { return r.get() == reading; });
            return;
        }
        if (!info || info->monitor_of_sink != PA_INVALID_INDEX || !info->name)
            return;
        const QString name = QString::fromUtf8(info->name);
        const QString description =
            info->description && *info->description ? QString::fromUtf8(info->description) : name;
        reading->sources.push_back({name, description});
    }
};

PulseSourceList::PulseSourceList(QObject *parent)
    : QObject(parent)
{
    m_reconnect.setSingleShot(true);
    m_reconnect.setInterval(kReconnectDelay);
    connect(&m_reconnect, &QTimer::timeout, this, &PulseSourceList::connectToServer);
    connectToServer();
}

PulseSourceList::~PulseSourceList() = default;

void PulseSourceList::connectToServer()
{
    m_connection.reset(); // its loop thread ends first
    m_connection = std::make_unique<Connection>();
    Connection &c = *m_connection;
    c.owner = this;
    c.generation = ++m_generation;
    // The answers come on the loop thread; a connection refused at once
    // (no server) calls no state callback.
    if (c.start("Vesper", &Connection::onState, &c) != PulseLoop::Start::Started)
        lost(m_generation);
}

void PulseSourceList::lost(int generation)
{
    // A word from a connection already replaced changes nothing.
    if (generation == m_generation && !m_reconnect.isActive())
        m_reconnect.start();
}

void PulseSourceList::publish(std::vector<InputSource> sources)
{
    if (sources == m_sources)
        return;
    m_sources = std::move(sources);
    Q_EMIT sourcesChanged();
}

} // namespace vesper
