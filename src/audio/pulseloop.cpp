/*
 * Creates a libpulse context on a threaded main loop, connects without autospawn and starts the
 * loop thread, reporting each failing step as its own Start value; the destructor frees whatever
 * was made.
 */
#include "audio/pulseloop.h"

#include <pulse/subscribe.h>

namespace vesper {

PulseLoop::Start PulseLoop::start(const char *clientName, pa_context_notify_cb_t onState,
                                  void *data)
{
    loop = pa_threaded_mainloop_new();
    if (!loop)
        return Start::NoMemory;
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), clientName);
    if (!context)
        return Start::NoMemory;
    pa_context_set_state_callback(context, onState, data);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return Start::NoServer;
    if (pa_threaded_mainloop_start(loop) < 0)
        return Start::NoThread;
    return Start::Started;
}

void PulseLoop::stop()
{
    if (loop)
        pa_threaded_mainloop_stop(loop);
}

bool PulseLoop::isLost() const
{
    if (!loop || !context)
        return true;
    // Locked because the loop thread changes the context's state.
    pa_threaded_mainloop_lock(loop);
    const pa_context_state_t state = pa_context_get_state(context);
    pa_threaded_mainloop_unlock(loop);
    return !PA_CONTEXT_IS_GOOD(state);
}

PulseLoop::~PulseLoop()
{
    if (!loop)
        return;
    pa_threaded_mainloop_stop(loop);
    if (context) {
        // Cleared before disconnecting: by now any derived object holding the callbacks' data has
        // been destroyed, so the disconnect's state change must reach no callback.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_threaded_mainloop_free(loop);
}

} // namespace vesper
