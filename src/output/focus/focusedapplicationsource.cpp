#include "output/focus/focusedapplicationsource.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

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

QString focusedApplicationInI3Tree(const QByteArray &json)
{
    const QJsonObject focused = findFocused(QJsonDocument::fromJson(json).object());
    const QString appId = focused.value(QLatin1String("app_id")).toString();
    if (!appId.isEmpty())
        return appId;
    return focused.value(QLatin1String("window_properties"))
        .toObject()
        .value(QLatin1String("class"))
        .toString();
}

QString hyprlandActiveWindowClass(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object().value(QLatin1String("class")).toString();
}

} // namespace vesper
