#pragma once
// A libpulse client context on its own threaded main loop: the set-up and the
// tear-down every user of the sound server's API here shares.
#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

namespace vesper {

struct PulseLoop {
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;

    enum class Start { Started, NoMemory, NoServer, NoThread };
    /// Makes the loop and the context, connects and starts the loop thread;
    /// `onState` runs on that thread. Never spawns a server of its own.
    Start start(const char *clientName, pa_context_notify_cb_t onState, void *data);

    /// Stops the loop thread: what follows is single-threaded.
    void stop();

    /// Whether the connection is over or never was: no context, or a context
    /// that failed (no server, or the server went away) or was ended. Not on
    /// the loop thread.
    bool isLost() const;

    PulseLoop() = default;
    PulseLoop(const PulseLoop &) = delete;
    PulseLoop &operator=(const PulseLoop &) = delete;
    /// Stops the loop thread first, then drops the context's callbacks,
    /// disconnects and frees.
    ~PulseLoop();
};

} // namespace vesper
