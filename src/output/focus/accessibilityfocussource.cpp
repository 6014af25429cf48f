// The focused application as the accessibility bus (AT-SPI) tells it: the
// application one of whose windows is active, that window, and in it the
// focused field's caret and the text before it (never a password field's).
// Every call is asynchronous; the question as a whole has a time-out.
#include "output/focus/focusedapplicationsource.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace vesper {

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kText = QStringLiteral("org.a11y.atspi.Text");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
// Bits of the AT-SPI state set (its first word).
constexpr uint kStateActive = 1;   ///< a window with the focus
constexpr uint kStateEditable = 7; ///< text the user can change
constexpr uint kStateFocused = 12; ///< the object with the keyboard focus
constexpr uint kStateShowing = 25;
constexpr uint kStateManagesDescendants = 31; ///< a list or table: children made on demand
/// The role of a password field, never read.
constexpr uint kRolePasswordText = 40;
/// A bound on the windows looked at per application.
constexpr qsizetype kMaxWindows = 64;
/// A bound on the objects looked at in the active window for the focused field.
constexpr int kMaxObjects = 600;

using ObjectRef = QPair<QString, QDBusObjectPath>;

bool ok(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

QList<ObjectRef> childrenIn(const QDBusMessage &reply)
{
    QList<ObjectRef> result;
    if (!ok(reply) || !reply.arguments().constFirst().canConvert<QDBusArgument>())
        return result;
    const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::ArrayType)
        return result;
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

/// The first word of a state set; 0 when the reply is none.
uint stateIn(const QDBusMessage &reply)
{
    if (!ok(reply))
        return 0;
    const auto words = qdbus_cast<QList<uint>>(reply.arguments().constFirst());
    return words.isEmpty() ? 0 : words.constFirst();
}

bool has(uint state, uint bit)
{
    return (state & (1u << bit)) != 0;
}

QVariant valueIn(const QDBusMessage &reply)
{
    if (!ok(reply))
        return {};
    QVariant value = reply.arguments().constFirst();
    if (value.canConvert<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

QString stringIn(const QDBusMessage &reply)
{
    return valueIn(reply).toString();
}

/// One question: every application's windows, until an active one is found;
/// then that application's name and, in that window, the focused field.
class AccessibilityQuery : public QObject
{
public:
    AccessibilityQuery(QObject *owner, std::chrono::milliseconds timeout,
                       FocusedApplicationSource::Answer answer)
        : QObject(owner)
        , m_answer(std::move(answer))
        , m_timeout(timeout)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { finish(); });
        m_timer.start(timeout);
    }

    void start(QDBusConnection bus)
    {
        m_bus = std::move(bus);
        call({QStringLiteral("org.a11y.atspi.Registry"), QDBusObjectPath(kRootPath)}, kAccessible,
             QStringLiteral("GetChildren"), {}, [this](const QDBusMessage &reply) {
                 for (const ObjectRef &app : childrenIn(reply))
                     askWindows(app);
             });
    }

    /// Answers with what is known: at the end of the calls, or at the time-out.
    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        m_timer.stop();
        QTimer::singleShot(0, this, [this] {
            auto answer = std::move(m_answer);
            deleteLater();
            if (answer)
                answer(m_target);
        });
    }

private:
    void askWindows(const ObjectRef &app)
    {
        call(app, kAccessible, QStringLiteral("GetChildren"), {},
             [this, app](const QDBusMessage &reply) {
                 const QList<ObjectRef> windows = childrenIn(reply);
                 for (qsizetype i = 0; i < windows.size() && i < kMaxWindows; ++i) {
                     const ObjectRef window = windows.at(i);
                     call(window, kAccessible, QStringLiteral("GetState"), {},
                          [this, app, window](const QDBusMessage &state) {
                              if (has(stateIn(state), kStateActive))
                                  onActiveWindow(app, window);
                          });
                 }
             });
    }

    void onActiveWindow(const ObjectRef &app, const ObjectRef &window)
    {
        if (m_windowFound)
            return;
        m_windowFound = true;
        m_target.window = QStringLiteral("atspi:%1%2").arg(window.first, window.second.path());
        call({app.first, QDBusObjectPath(kRootPath)},
             QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
             {kAccessible, QStringLiteral("Name")},
             [this](const QDBusMessage &reply) { m_target.application = stringIn(reply); });
        lookForFocus(window);
    }

    /// The focused object among `object` and its shown descendants.
    void lookForFocus(const ObjectRef &object)
    {
        if (m_fieldFound || ++m_objects > kMaxObjects)
            return;
        call(object, kAccessible, QStringLiteral("GetState"), {},
             [this, object](const QDBusMessage &reply) {
                 const uint state = stateIn(reply);
                 if (m_fieldFound)
                     return;
                 if (has(state, kStateFocused)) {
                     m_fieldFound = true;
                     if (has(state, kStateEditable))
                         readField(object);
                     return;
                 }
                 if (!has(state, kStateShowing) || has(state, kStateManagesDescendants))
                     return;
                 call(object, kAccessible, QStringLiteral("GetChildren"), {},
                      [this](const QDBusMessage &children) {
                          for (const ObjectRef &child : childrenIn(children))
                              lookForFocus(child);
                      });
             });
    }

    /// The caret and the text before it, unless the field hides its text.
    void readField(const ObjectRef &field)
    {
        call(field, kAccessible, QStringLiteral("GetRole"), {},
             [this, field](const QDBusMessage &role) {
                 if (!ok(role) || valueIn(role).toUInt() == kRolePasswordText)
                     return;
                 call(field, QStringLiteral("org.freedesktop.DBus.Properties"),
                      QStringLiteral("Get"), {kText, QStringLiteral("CaretOffset")},
                      [this, field](const QDBusMessage &caretReply) {
                          if (!ok(caretReply))
                              return;
                          const int caret = valueIn(caretReply).toInt();
                          if (caret < 0)
                              return;
                          const int from = std::max(0, caret - static_cast<int>(kFieldReadLimit));
                          call(field, kText, QStringLiteral("GetText"), {from, caret},
                               [this, caret](const QDBusMessage &text) {
                                   if (ok(text))
                                       m_target.field = FocusedTarget::Field{caret, stringIn(text)};
                               });
                      });
             });
    }

    /// An asynchronous call; when the last call under way ends, the question
    /// is answered.
    void call(const ObjectRef &object, const QString &interface, const QString &method,
              const QVariantList &arguments, std::function<void(const QDBusMessage &)> then)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(object.first, object.second.path(), interface, method);
        message.setArguments(arguments);
        ++m_pending;
        const bool afterWindow = m_windowFound;
        if (afterWindow)
            ++m_windowPending;
        auto *watcher = new QDBusPendingCallWatcher(
            m_bus.asyncCall(message, static_cast<int>(m_timeout.count())), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, watcher, afterWindow, then = std::move(then)] {
                    watcher->deleteLater();
                    --m_pending;
                    if (afterWindow)
                        --m_windowPending;
                    if (m_finished)
                        return;
                    then(watcher->reply());
                    // The other applications' windows need no answer once
                    // the active one is known and read.
                    if (m_pending == 0 || (m_windowFound && m_windowPending == 0))
                        finish();
                });
    }

    QDBusConnection m_bus{QString()};
    FocusedApplicationSource::Answer m_answer;
    std::chrono::milliseconds m_timeout;
    QTimer m_timer;
    int m_pending = 0;
    /// Calls made for the active window (its name, its focused field).
    int m_windowPending = 0;
    bool m_finished = false;
    bool m_windowFound = false;
    bool m_fieldFound = false;
    int m_objects = 0;
    FocusedTarget m_target;
};

class AccessibilityFocusSource : public FocusedApplicationSource
{
public:
    AccessibilityFocusSource(QDBusConnection sessionBus, std::chrono::milliseconds timeout)
        : m_session(std::move(sessionBus))
        , m_timeout(timeout)
    {
    }

    ~AccessibilityFocusSource() override
    {
        if (!m_busName.isEmpty())
            QDBusConnection::disconnectFromBus(m_busName);
    }

    void ask(Answer answer) override
    {
        auto *query = new AccessibilityQuery(&m_queries, m_timeout, std::move(answer));
        if (!m_busName.isEmpty()) {
            QDBusConnection bus(m_busName);
            if (bus.isConnected())
                return query->start(bus);
            QDBusConnection::disconnectFromBus(m_busName);
            m_busName.clear();
        }
        if (!m_session.isConnected())
            return query->finish();
        // The accessibility bus's address, asked of the session bus once.
        const QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        auto *watcher = new QDBusPendingCallWatcher(
            m_session.asyncCall(message, static_cast<int>(m_timeout.count())), query);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, query,
                         [this, watcher, query] {
                             watcher->deleteLater();
                             const QString address = stringIn(watcher->reply());
                             if (address.isEmpty())
                                 return query->finish();
                             if (m_busName.isEmpty())
                                 connectTo(address);
                             QDBusConnection bus(m_busName);
                             if (!bus.isConnected())
                                 return query->finish();
                             query->start(bus);
                         });
    }

private:
    void connectTo(const QString &address)
    {
        const QString name =
            QStringLiteral("vesper-focus-a11y-") + QUuid::createUuid().toString(QUuid::Id128);
        const QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        if (bus.isConnected())
            m_busName = name;
        else
            QDBusConnection::disconnectFromBus(name);
    }

    QDBusConnection m_session;
    std::chrono::milliseconds m_timeout;
    QString m_busName;
    QObject m_queries; ///< the questions under way die with the source
};

} // namespace

std::unique_ptr<FocusedApplicationSource>
makeAccessibilityFocusSource(QDBusConnection sessionBus, std::chrono::milliseconds timeout)
{
    return std::make_unique<AccessibilityFocusSource>(std::move(sessionBus), timeout);
}

} // namespace vesper
