// The focused application as the accessibility bus (AT-SPI) tells it: the
// application one of whose windows is active. Every call is asynchronous;
// the question as a whole has a time-out.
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

namespace vesper {

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
/// Bit of the active state (a window with the focus) in the AT-SPI state set.
constexpr uint kStateActive = 1;
/// A bound on the windows looked at per application.
constexpr qsizetype kMaxWindows = 64;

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

bool activeIn(const QDBusMessage &reply)
{
    if (!ok(reply))
        return false;
    const auto words = qdbus_cast<QList<uint>>(reply.arguments().constFirst());
    return !words.isEmpty() && (words.constFirst() & (1u << kStateActive)) != 0;
}

QString stringIn(const QDBusMessage &reply)
{
    if (!ok(reply))
        return {};
    QVariant value = reply.arguments().constFirst();
    if (value.canConvert<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value.toString();
}

/// One question: every application's windows, until an active one is found.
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
        connect(&m_timer, &QTimer::timeout, this, [this] { finish({}); });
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

    void finish(const QString &application)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_timer.stop();
        QTimer::singleShot(0, this, [this, application] {
            auto answer = std::move(m_answer);
            deleteLater();
            if (answer)
                answer(application);
        });
    }

private:
    void askWindows(const ObjectRef &app)
    {
        call(app, kAccessible, QStringLiteral("GetChildren"), {},
             [this, app](const QDBusMessage &reply) {
                 const QList<ObjectRef> windows = childrenIn(reply);
                 for (qsizetype i = 0; i < windows.size() && i < kMaxWindows; ++i) {
                     call(windows.at(i), kAccessible, QStringLiteral("GetState"), {},
                          [this, app](const QDBusMessage &state) {
                              if (activeIn(state))
                                  askName(app);
                          });
                 }
             });
    }

    void askName(const ObjectRef &app)
    {
        call({app.first, QDBusObjectPath(kRootPath)},
             QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
             {kAccessible, QStringLiteral("Name")},
             [this](const QDBusMessage &reply) { finish(stringIn(reply)); });
    }

    /// An asynchronous call; when the last call under way ends without an
    /// answer, the question ends unanswered.
    void call(const ObjectRef &object, const QString &interface, const QString &method,
              const QVariantList &arguments, std::function<void(const QDBusMessage &)> then)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(object.first, object.second.path(), interface, method);
        message.setArguments(arguments);
        ++m_pending;
        auto *watcher = new QDBusPendingCallWatcher(
            m_bus.asyncCall(message, static_cast<int>(m_timeout.count())), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, watcher, then = std::move(then)] {
                    watcher->deleteLater();
                    --m_pending;
                    if (m_finished)
                        return;
                    then(watcher->reply());
                    if (m_pending == 0)
                        finish({});
                });
    }

    QDBusConnection m_bus{QString()};
    FocusedApplicationSource::Answer m_answer;
    std::chrono::milliseconds m_timeout;
    QTimer m_timer;
    int m_pending = 0;
    bool m_finished = false;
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
            return query->finish({});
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
                                 return query->finish({});
                             if (m_busName.isEmpty())
                                 connectTo(address);
                             QDBusConnection bus(m_busName);
                             if (!bus.isConnected())
                                 return query->finish({});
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
