// The desktop's answers to "can Vesper hear and type?": the sound server's
// default source through libpulse, and the X extensions the hotkey and the
// paste need.
#include "store/permissionsmanager.h"

#include <QDesktopServices>
#include <QUrl>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <pulse/pulseaudio.h>

#include <chrono>
#include <unistd.h>

namespace vesper {

namespace {

constexpr auto kPulseDeadline = std::chrono::milliseconds(1500);

struct PulseQuery {
    pa_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    bool done = false;
    bool found = false;
    QString problem;
};

void onSourceInfo(pa_context *, const pa_source_info *info, int eol, void *userdata)
{
    auto *q = static_cast<PulseQuery *>(userdata);
    // A monitor source only records what the desktop plays: it is no microphone
    // (the server falls back to one when the last input source goes away).
    if (info && info->monitor_of_sink == PA_INVALID_INDEX)
        q->found = true;
    else if (info)
        q->problem = QStringLiteral("la source par défaut n'est pas un micro (moniteur de sortie)");
    if (eol) {
        if (!q->found && q->problem.isEmpty())
            q->problem = QStringLiteral("aucune source d'entrée par défaut");
        q->done = true;
    }
}

void onServerInfo(pa_context *context, const pa_server_info *info, void *userdata)
{
    auto *q = static_cast<PulseQuery *>(userdata);
    if (!info || !info->default_source_name || !*info->default_source_name) {
        q->problem = QStringLiteral("aucune source d'entrée par défaut");
        q->done = true;
        return;
    }
    pa_operation *op =
        pa_context_get_source_info_by_name(context, info->default_source_name, onSourceInfo, q);
    if (op)
        pa_operation_unref(op);
    else
        q->done = true;
}

void onContextState(pa_context *context, void *userdata)
{
    auto *q = static_cast<PulseQuery *>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        pa_operation *op = pa_context_get_server_info(context, onServerInfo, q);
        if (op)
            pa_operation_unref(op);
        else
            q->done = true;
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        q->problem = QStringLiteral("serveur de son injoignable");
        q->done = true;
        break;
    default:
        break;
    }
}

PulseQuery queryDefaultSource()
{
    PulseQuery q;
    q.loop = pa_mainloop_new();
    pa_proplist *props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Vesper");
    q.context = pa_context_new_with_proplist(pa_mainloop_get_api(q.loop), "Vesper", props);
    pa_proplist_free(props);
    pa_context_set_state_callback(q.context, onContextState, &q);
    if (pa_context_connect(q.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        q.problem = QStringLiteral("serveur de son injoignable");
        q.done = true;
    }
    const auto deadline = std::chrono::steady_clock::now() + kPulseDeadline;
    while (!q.done && std::chrono::steady_clock::now() < deadline) {
        if (pa_mainloop_iterate(q.loop, 0, nullptr) < 0)
            break;
        if (!q.done)
            ::usleep(2000);
    }
    if (!q.done)
        q.problem = QStringLiteral("le serveur de son ne répond pas");
    pa_context_disconnect(q.context);
    pa_context_unref(q.context);
    pa_mainloop_free(q.loop);
    q.context = nullptr;
    q.loop = nullptr;
    return q;
}

class DesktopPermissionProbe : public PermissionProbe
{
public:
    bool microphoneAvailable() override { return queryDefaultSource().found; }

    QString microphoneProblem() override
    {
        const PulseQuery q = queryDefaultSource();
        return q.found ? QString() : q.problem;
    }

    bool inputControlAvailable() override
    {
        Display *display = XOpenDisplay(nullptr);
        if (!display)
            return false;
        int opcode = 0, event = 0, error = 0;
        bool ok = XQueryExtension(display, "XInputExtension", &opcode, &event, &error);
        if (ok) {
            int major = 2, minor = 2;
            ok = XIQueryVersion(display, &major, &minor) == Success &&
                 (major > 2 || (major == 2 && minor >= 2));
        }
        if (ok) {
            int major = 0, minor = 0;
            ok = XTestQueryExtension(display, &event, &error, &major, &minor);
        }
        XCloseDisplay(display);
        return ok;
    }

    void showInputControlHelp() override
    {
        // The README's "Permissions" section explains what the desktop must offer.
        QDesktopServices::openUrl(
            QUrl::fromLocalFile(QStringLiteral(VESPER_SOURCE_DIR "/README.md")));
    }
};

} // namespace

std::unique_ptr<PermissionProbe> makeDesktopPermissionProbe()
{
    return std::make_unique<DesktopPermissionProbe>();
}

} // namespace vesper
