#include "output/focus/focusedapplicationsource.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <utility>

namespace vesper {

namespace {

constexpr char kI3Magic[] = "i3-ipc";
constexpr qsizetype kI3MagicSize = sizeof kI3Magic - 1;
constexpr qsizetype kI3HeaderSize = kI3MagicSize + 8;
/// A tree is a few hundred kilobytes at most; anything larger is not one.
constexpr std::uint32_t kI3MaxPayload = 64u * 1024u * 1024u;

/// Depth-first through tiled and floating nodes; the focused one or null.
QJsonObject findFocused(const QJsonObject &node, int depth = 0)
{
    if (node.value(QLatin1String("focused")).toBool())
        return node;
    if (depth > 64)
        return {};
    for (const char *key : {"nodes", "floating_nodes"}) {
        for (const QJsonValue child : node.value(QLatin1String(key)).toArray()) {
            const QJsonObject found = findFocused(child.toObject(), depth + 1);
            if (!found.isEmpty())
                return found;
        }
    }
    return {};
}

} // namespace

QByteArray i3IpcMessage(std::uint32_t type, const QByteArray &payload)
{
    QByteArray message(kI3Magic, kI3MagicSize);
    const auto length = static_cast<std::uint32_t>(payload.size());
    message.append(reinterpret_cast<const char *>(&length), sizeof length);
    message.append(reinterpret_cast<const char *>(&type), sizeof type);
    return message + payload;
}

std::pair<QByteArray, qsizetype> i3IpcPayload(const QByteArray &buffer)
{
    const qsizetype magic = std::min(buffer.size(), kI3MagicSize);
    if (std::memcmp(buffer.constData(), kI3Magic, static_cast<size_t>(magic)) != 0)
        return {{}, -1};
    if (buffer.size() < kI3HeaderSize)
        return {{}, 0};
    std::uint32_t length = 0;
    std::memcpy(&length, buffer.constData() + kI3MagicSize, sizeof length);
    if (length > kI3MaxPayload)
        return {{}, -1};
    if (buffer.size() < kI3HeaderSize + static_cast<qsizetype>(length))
        return {{}, 0};
    return {buffer.mid(kI3HeaderSize, length), kI3HeaderSize + static_cast<qsizetype>(length)};
}

FocusedTarget focusedTargetInI3Tree(const QByteArray &json)
{
    const QJsonObject focused = findFocused(QJsonDocument::fromJson(json).object());
    FocusedTarget target;
    // A workspace or an output can be the focused node: only windows count.
    const QString type = focused.value(QLatin1String("type")).toString();
    if (focused.isEmpty() ||
        (!type.isEmpty() && type != QLatin1String("con") && type != QLatin1String("floating_con")))
        return target;
    target.application = focused.value(QLatin1String("app_id")).toString();
    if (target.application.isEmpty())
        target.application = focused.value(QLatin1String("window_properties"))
                                 .toObject()
                                 .value(QLatin1String("class"))
                                 .toString();
    const QJsonValue id = focused.value(QLatin1String("id"));
    if (id.isDouble())
        target.window = QStringLiteral("sway:%1").arg(static_cast<qint64>(id.toDouble()));
    const QString shell = focused.value(QLatin1String("shell")).toString();
    if (shell == QLatin1String("xwayland"))
        target.client = FocusedTarget::Client::X11;
    else if (!shell.isEmpty())
        target.client = FocusedTarget::Client::Wayland;
    else if (focused.value(QLatin1String("window")).isDouble())
        target.client = FocusedTarget::Client::X11; // i3: every window is an X window
    return target;
}

QString focusedApplicationInI3Tree(const QByteArray &json)
{
    return focusedTargetInI3Tree(json).application;
}

FocusedTarget hyprlandActiveWindow(const QByteArray &json)
{
    const QJsonObject window = QJsonDocument::fromJson(json).object();
    FocusedTarget target;
    target.application = window.value(QLatin1String("class")).toString();
    const QString address = window.value(QLatin1String("address")).toString();
    if (!address.isEmpty())
        target.window = QStringLiteral("hyprland:") + address;
    const QJsonValue xwayland = window.value(QLatin1String("xwayland"));
    if (xwayland.isBool())
        target.client =
            xwayland.toBool() ? FocusedTarget::Client::X11 : FocusedTarget::Client::Wayland;
    return target;
}

QString hyprlandActiveWindowClass(const QByteArray &json)
{
    return hyprlandActiveWindow(json).application;
}

namespace {

/// Asks both sources; answers once both have.
class CombinedFocusSource : public FocusedApplicationSource
{
public:
    CombinedFocusSource(std::unique_ptr<FocusedApplicationSource> window,
                        std::unique_ptr<FocusedApplicationSource> fields)
        : m_window(std::move(window))
        , m_fields(std::move(fields))
    {
    }

    void ask(Answer answer) override
    {
        struct Pending {
            std::optional<FocusedTarget> window;
            std::optional<FocusedTarget> fields;
            Answer answer;
        };
        auto pending = std::make_shared<Pending>();
        pending->answer = std::move(answer);
        const auto settle = [pending] {
            if (!pending->window || !pending->fields || !pending->answer)
                return;
            FocusedTarget target = *pending->window;
            const FocusedTarget &seen = *pending->fields;
            target.field = seen.field;
            if (target.application.isEmpty())
                target.application = seen.application;
            if (target.window.isEmpty())
                target.window = seen.window;
            std::exchange(pending->answer, nullptr)(target);
        };
        m_window->ask([pending, settle](const FocusedTarget &target) {
            pending->window = target;
            settle();
        });
        m_fields->ask([pending, settle](const FocusedTarget &target) {
            pending->fields = target;
            settle();
        });
    }

private:
    std::unique_ptr<FocusedApplicationSource> m_window;
    std::unique_ptr<FocusedApplicationSource> m_fields;
};

} // namespace

std::unique_ptr<FocusedApplicationSource>
makeCombinedFocusSource(std::unique_ptr<FocusedApplicationSource> window,
                        std::unique_ptr<FocusedApplicationSource> fields)
{
    return std::make_unique<CombinedFocusSource>(std::move(window), std::move(fields));
}

} // namespace vesper
