/*
 * Finds the desktop's focused accessible object. It asks the session bus for the AT-SPI bus
 * address, opens a private connection to that bus, and walks the accessibility trees depth-first,
 * starting from the children of the registry root. Each object is asked for its state with a
 * blocking call that has a short timeout. The first object whose focused bit is set is described
 * by its role name and Name property. The walk stops after a fixed number of objects, and the
 * private connection is dropped before returning.
 */
#include "text/contextdetectionservice.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QPair>
#include <QUuid>

namespace vesper {

namespace {

// Interface name used for GetChildren, GetState and GetRoleName, and as the owner of the Name
// property.
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
/// Bit of the focused state in the AT-SPI state set.
constexpr uint kStateFocused = 12;
/// Each application gets this long to answer one question.
constexpr int kCallTimeoutMs = 250;
/// Bound on the walk through the accessible trees.
constexpr int kMaxVisited = 2000;

using ObjectRef = QPair<QString, QDBusObjectPath>;

// A blocking call with the short timeout, so an application that hangs delays the walk by at most
// that long per question; on timeout or error the returned message is an error message, which ok()
// rejects.
QDBusMessage call(QDBusConnection &bus, const ObjectRef &object, const QString &interface,
                  const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(object.first, object.second.path(), interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, kCallTimeoutMs);
}

// A reply counts only when it is a method return that carries at least one argument, so callers
// can read the first argument without further checks.
bool ok(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

// Decodes the array of (bus name, object path) structures returned by GetChildren; a failed or
// unanswered call gives an empty list, which makes the object a leaf of the walk.
QList<ObjectRef> children(QDBusConnection &bus, const ObjectRef &object)
{
    QList<ObjectRef> result;
    const QDBusMessage reply = call(bus, object, kAccessible, QStringLiteral("GetChildren"));
    if (!ok(reply))
        return result;
    const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        ObjectRef child;
        argument.beginStructure();
        argument >> child.first >> child.second;
        argument.endStructure();
        result.append(child);
    }
    argument.endArray();
    return result;
}

// The state set arrives as a list of 32-bit words, and the focused bit sits in word 12 / 32 = 0 at
// bit 12 % 32 = 12; a reply with too few words, or no reply, reads as not focused.
bool isFocused(QDBusConnection &bus, const ObjectRef &object)
{
    const QDBusMessage reply = call(bus, object, kAccessible, QStringLiteral("GetState"));
    if (!ok(reply))
        return false;
    const auto words = qdbus_cast<QList<uint>>(reply.arguments().constFirst());
    const qsizetype word = kStateFocused / 32;
    return word < words.size() && (words.at(word) & (1u << (kStateFocused % 32))) != 0;
}

// Unwraps a variant reply, such as the one Properties.Get returns, before converting it; any
// failed reply gives an empty string.
QString stringReply(const QDBusMessage &reply)
{
    if (!ok(reply))
        return {};
    QVariant value = reply.arguments().constFirst();
    if (value.canConvert<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value.toString();
}

AccessibleElement describe(QDBusConnection &bus, const ObjectRef &object)
{
    AccessibleElement element;
    element.role = stringReply(call(bus, object, kAccessible, QStringLiteral("GetRoleName")));
    // The accessible name is a D-Bus property, so it is read through Properties.Get with the
    // interface and the property name as arguments.
    element.name = stringReply(call(bus, object, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {kAccessible, QStringLiteral("Name")}));
    // Uses the same role comparison as isSecureField, so the flag and that method always agree.
    element.isPassword = element.role == QLatin1String(ContextDetectionService::kPasswordRole);
    return element;
}

/// The accessibility bus of this session, if its launcher runs.
std::optional<QDBusConnection> accessibilityBus()
{
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        return std::nullopt;
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    // An empty address means the bus launcher is absent or did not answer in time.
    const QString address = stringReply(session.call(message, QDBus::Block, kCallTimeoutMs));
    if (address.isEmpty())
        return std::nullopt;
    // A new unique connection name on each call gives every lookup its own connection, which
    // getActiveElement drops when it is done.
    QDBusConnection bus = QDBusConnection::connectToBus(
        address, QStringLiteral("vesper-a11y-") + QUuid::createUuid().toString(QUuid::Id128));
    if (!bus.isConnected()) {
        // Releases the name that connectToBus registered, even though the connection failed.
        QDBusConnection::disconnectFromBus(bus.name());
        return std::nullopt;
    }
    return bus;
}

} // namespace

std::optional<AccessibleElement> ContextDetectionService::getActiveElement()
{
    std::optional<QDBusConnection> bus = accessibilityBus();
    if (!bus)
        return std::nullopt;

    // Depth-first from each application; the first focused object wins.
    std::optional<AccessibleElement> found;
    // The children of the registry root are the applications; they seed the stack.
    QList<ObjectRef> stack =
        children(*bus, {QStringLiteral("org.a11y.atspi.Registry"),
                        QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))});
    int visited = 0;
    // visited caps how many objects are queried, so a large desktop ends the walk with no result
    // rather than blocking for long.
    while (!stack.isEmpty() && visited < kMaxVisited) {
        const ObjectRef object = stack.takeLast();
        ++visited;
        if (isFocused(*bus, object)) {
            found = describe(*bus, object);
            break;
        }
        const QList<ObjectRef> next = children(*bus, object);
        // Children are pushed in reverse so that takeLast pops the first child next, which gives a
        // left-to-right depth-first order; for example, children A, B, C are pushed as C, B, A, so
        // A is visited first.
        for (auto it = next.crbegin(); it != next.crend(); ++it)
            stack.append(*it);
    }
    // Reached on every path once the bus is open, whether or not a focused object was found.
    QDBusConnection::disconnectFromBus(bus->name());
    return found;
}

bool ContextDetectionService::isSecureField(const AccessibleElement &element)
{
    return element.role == QLatin1String(kPasswordRole);
}

} // namespace vesper
