// The desktop portal's request pattern: a method call returns at once with
// the path of a request object, and the real answer comes later as that
// object's Response signal. The path is known before the call (it is made
// from our unique bus name and the handle token we pass), so the Response is
// subscribed first and an early answer cannot be missed.
#include "desktop/portalclient.h"

#include "desktop/applicationidentity.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMetaType>
#include <QRandomGenerator>
#include <QTimer>

#include <vector>

namespace vesper {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Narrows the count to the int that QtDBus takes for a timeout; 5s gives 5000.
int milliseconds(std::chrono::milliseconds duration)
{
    return static_cast<int>(duration.count());
}

// Properties.Get(interface, "version") on the portal object; the reply carries the value wrapped
// in a variant.
QDBusMessage versionQuery(const QString &interface)
{
    QDBusMessage get = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kProperties,
                                                      QStringLiteral("Get"));
    get << interface << QStringLiteral("version");
    return get;
}

// The call must have finished. An error reply, or a reply without arguments, counts as version 0,
// the same value as an absent interface.
std::uint32_t versionOf(const QDBusPendingCall &call)
{
    const QDBusMessage reply = call.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return 0;
    // Unwraps the variant held in the first argument; a value that is not a number converts to 0.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt();
}

} // namespace

/// One subscription to a signal; unsubscribed when dropped or destroyed.
class PortalWatch : public QObject
{
    Q_OBJECT

public:
    // The subscription is made in the constructor, so a watch created before a method call cannot
    // miss a signal sent just after it. The session string is only a tag that forgetSession
    // matches on; it does not filter messages.
    PortalWatch(QDBusConnection bus, QString path, QString interface, QString name, QString session,
                std::function<void(const QDBusMessage &)> handler, QObject *parent)
        : QObject(parent)
        , m_bus(std::move(bus))
        , m_path(std::move(path))
        , m_interface(std::move(interface))
        , m_name(std::move(name))
        , m_session(std::move(session))
        , m_handler(std::move(handler))
    {
        m_bus.connect(kPortalService, m_path, m_interface, m_name, this,
                      SLOT(deliver(QDBusMessage)));
    }
    // Destruction, including when the parent client goes, ends the subscription; after drop() the
    // flag makes this second unsubscribe do nothing.
    ~PortalWatch() override { unsubscribe(); }

    const QString &session() const { return m_session; }

    /// Ends the subscription now; the object goes from the event loop (it
    /// may be the one delivering).
    void drop()
    {
        unsubscribe();
        // Clearing the handler stops deliver from calling it for messages that arrive before
        // deleteLater runs.
        m_handler = {};
        deleteLater();
    }

private Q_SLOTS:
    void deliver(const QDBusMessage &message)
    {
        if (m_handler) {
            // The copy keeps the callable alive while it runs, even if it drops this watch and so
            // clears m_handler.
            auto handler = m_handler; // the handler may drop this watch
            handler(message);
        }
    }

private:
    void unsubscribe()
    {
        // m_subscribed makes a second call do nothing, so drop() followed by the destructor
        // disconnects once.
        if (!m_subscribed)
            return;
        m_subscribed = false;
        m_bus.disconnect(kPortalService, m_path, m_interface, m_name, this,
                         SLOT(deliver(QDBusMessage)));
    }

    QDBusConnection m_bus;
    QString m_path;
    QString m_interface;
    QString m_name;
    QString m_session;
    std::function<void(const QDBusMessage &)> m_handler;
    bool m_subscribed = true;
};

PortalClient::PortalClient(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // Registered so that QDBusObjectPath and QVariantMap can be carried in QVariant and read with
    // qdbus_cast from replies.
    qRegisterMetaType<QDBusObjectPath>();
    qDBusRegisterMetaType<QVariantMap>();
}

PortalClient::~PortalClient() = default;

bool PortalClient::isConnected() const
{
    return m_bus.isConnected();
}

QString PortalClient::newToken()
{
    // The token is "vesper" followed by a random unsigned 32-bit number, for example
    // "vesper3141592653".
    return QStringLiteral("vesper%1").arg(QRandomGenerator::global()->generate());
}

QString PortalClient::requestPath(const QString &token) const
{
    // Example: unique name ":1.42" becomes "1_42", giving
    // /org/freedesktop/portal/desktop/request/1_42/<token>. It has to match the path the portal
    // builds, or the Response is watched on the wrong object.
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

PortalWatch *PortalClient::watch(const QString &path, const QString &interface, const QString &name,
                                 std::function<void(const QDBusMessage &)> handler,
                                 const QString &session)
{
    return new PortalWatch(m_bus, path, interface, name, session, std::move(handler), this);
}

void PortalClient::request(const QString &interface, const QString &method, QVariantList arguments,
                           QVariantMap options, std::chrono::milliseconds timeout, Done done)
{
    // The portal learns who asks at the first request: not before this
    // process's identity is settled.
    ApplicationIdentity::whenSettled(
        this, [this, interface, method, arguments = std::move(arguments),
               options = std::move(options), timeout, done = std::move(done)]() mutable {
            // Runs once the identity is settled, possibly later; the arguments and done were moved
            // into the lambda so they live until then.
            sendRequest(interface, method, std::move(arguments), std::move(options), timeout,
                        std::move(done));
        });
}

void PortalClient::sendRequest(const QString &interface, const QString &method,
                               QVariantList arguments, QVariantMap options,
                               std::chrono::milliseconds timeout, Done done)
{
    // Even this failure reaches done from the event loop, never from inside request(), so callers
    // see one order of events in every case.
    if (!m_bus.isConnected()) {
        QTimer::singleShot(0, this, [done = std::move(done)] {
            // Code 2 with an error text: answered() is false and succeeded() is false.
            done({2, {}, QStringLiteral("pas de bus de session")});
        });
        return;
    }
    const QString token = newToken();
    // The same token fixes pending->path below, so the Response watch is on the right object
    // before the call leaves.
    options.insert(QStringLiteral("handle_token"), token);
    arguments << options;

    // One answer only: the Response, the call's error or the time-out,
    // whichever comes first. The state lives as long as one of them may come.
    struct Pending {
        Done done;
        PortalWatch *response = nullptr;
        QTimer *deadline = nullptr;
        QString path;
    };
    // Shared by the Response watch, the deadline timer and the call watcher; whichever runs first
    // consumes done.
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    pending->path = requestPath(token);
    // The first of Response, call error or timeout calls done; later ones find done empty and
    // return. It also drops the watch and deletes the timer so no other path is left to answer.
    const auto finish = [pending](const PortalResponse &response) {
        if (!pending->done)
            return;
        Done done = std::move(pending->done);
        // A moved-from std::function is left in an unspecified state, so it is cleared explicitly
        // to keep the guard above true.
        pending->done = {};
        if (pending->response)
            pending->response->drop();
        if (pending->deadline)
            pending->deadline->deleteLater();
        done(response);
    };
    const auto onResponse = [finish](const QDBusMessage &message) {
        const QVariantList args = message.arguments();
        PortalResponse response;
        // The Response carries the code and then a results dictionary; results stay empty when the
        // second argument is absent.
        response.code = args.value(0).toUInt();
        if (args.size() > 1)
            response.results = qdbus_cast<QVariantMap>(args.at(1));
        finish(response);
    };
    // Subscribed here, before the call goes out below.
    pending->response = watch(pending->path, kRequest, QStringLiteral("Response"), onResponse, {});

    pending->deadline = new QTimer(this);
    pending->deadline->setSingleShot(true);
    // The timer and the call watcher are children of the client, so when the client is destroyed
    // first neither callback runs.
    connect(pending->deadline, &QTimer::timeout, this, [this, pending, finish] {
        // Nobody answers: the portal may still show a dialog; close it.
        m_bus.asyncCall(QDBusMessage::createMethodCall(kPortalService, pending->path, kRequest,
                                                       QStringLiteral("Close")));
        finish({2, {}, QStringLiteral("le portail n'a pas répondu")});
    });
    // This bound covers the whole request, the user's dialog included, whereas kPortalCallTimeout
    // bounds only the method call's immediate reply.
    pending->deadline->start(timeout);

    QDBusMessage message =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, interface, method);
    message.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(message, milliseconds(kPortalCallTimeout)), this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this,
        [this, watcher, pending, finish, onResponse, method] {
            watcher->deleteLater();
            // A failed call ends the request at once, with the method name before the D-Bus error,
            // e.g. "CreateSession : " followed by the message.
            if (watcher->isError())
                return finish({2, {}, method + QStringLiteral(" : ") + watcher->error().message()});
            // Portals older than the handle token choose the path
            // themselves: follow the one they name.
            const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
            const QString path = reply.argumentAt<0>().path();
            // Nothing to do when the request has already finished, the reply names no path, or the
            // path is the predicted one.
            if (!pending->done || path.isEmpty() || path == pending->path)
                return;
            // The predicted watch is dropped and replaced by one on the named path;
            // pending->response then points at the new watch, so finish drops the right one.
            pending->response->drop();
            pending->path = path;
            pending->response = watch(path, kRequest, QStringLiteral("Response"), onResponse, {});
        });
}

void PortalClient::createSession(const QString &interface, QVariantMap options,
                                 std::chrono::milliseconds timeout, SessionDone done)
{
    // A token chosen by the caller is kept.
    if (!options.contains(QStringLiteral("session_handle_token")))
        options.insert(QStringLiteral("session_handle_token"), newToken());
    request(interface, QStringLiteral("CreateSession"), {}, std::move(options), timeout,
            [done = std::move(done)](const PortalResponse &response) {
                // The handle comes as a string (older frontends) or an object path.
                const QVariant handle = response.results.value(QStringLiteral("session_handle"));
                // The handle is read first and then cleared unless the request succeeded, so done
                // sees an empty session on cancel, error or timeout.
                QString session = handle.canConvert<QDBusObjectPath>()
                                      ? handle.value<QDBusObjectPath>().path()
                                      : handle.toString();
                if (!response.succeeded())
                    session.clear();
                done(session, response);
            });
}

void PortalClient::call(const QString &interface, const QString &method, QVariantList arguments,
                        std::function<void(const QString &error)> done)
{
    // As in request(): the call waits for the application identity to be settled.
    ApplicationIdentity::whenSettled(this, [this, interface, method,
                                            arguments = std::move(arguments),
                                            done = std::move(done)]() mutable {
        sendCall(interface, method, std::move(arguments), std::move(done));
    });
}

void PortalClient::sendCall(const QString &interface, const QString &method, QVariantList arguments,
                            std::function<void(const QString &error)> done)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, interface, method);
    message.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(message, milliseconds(kPortalCallTimeout)), this);
    // done receives the error message, or an empty string on success; an empty done is skipped.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        if (done)
            done(watcher->isError() ? watcher->error().message() : QString());
    });
}

void PortalClient::watchSessionClosed(const QString &session, std::function<void()> closed)
{
    // The watch is on the session object itself and is tagged with the session, so forgetSession
    // and closeSession drop it as well.
    watch(
        session, kSession, QStringLiteral("Closed"),
        [this, session, closed = std::move(closed)](const QDBusMessage &) {
            // Forgetting drops every watch of this session, this one included, and clears its
            // handler, so a repeated Closed finds nothing to call.
            forgetSession(session);
            closed();
        },
        session);
}

void PortalClient::watchSessionSignal(const QString &interface, const QString &name,
                                      const QString &session, SignalHandler handler)
{
    // Subscribes on the portal object rather than on the session, because these signals come from
    // the portal object for every session; each watch filters on the first argument.
    watch(
        kPortalPath, interface, name,
        [session, handler = std::move(handler)](const QDBusMessage &message) {
            const QVariantList args = message.arguments();
            // A signal whose first argument is another session's path, or that carries no
            // arguments, is ignored.
            if (args.isEmpty() || qdbus_cast<QDBusObjectPath>(args.constFirst()).path() != session)
                return; // another session of this client
            handler(args);
        },
        session);
}

void PortalClient::forgetSession(const QString &session)
{
    // Only direct children are searched, since watch() parents each watch to the client. Request
    // watches carry an empty tag and never match a non-empty session.
    for (PortalWatch *watch : findChildren<PortalWatch *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (watch->session() == session)
            watch->drop();
    }
}

void PortalClient::closeSession(const QString &session)
{
    // An empty handle, as createSession reports on failure, has nothing to forget or close.
    if (session.isEmpty())
        return;
    // The watches are dropped before Close is sent, so a Closed signal that follows no longer
    // reaches the watchSessionClosed callback.
    forgetSession(session);
    m_bus.asyncCall(
        QDBusMessage::createMethodCall(kPortalService, session, kSession, QStringLiteral("Close")));
}

void PortalClient::readVersion(const QString &interface, std::function<void(std::uint32_t)> done)
{
    // Unlike versions(), this never blocks; the answer comes through done from the event loop.
    auto *watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(versionQuery(interface), milliseconds(kPortalCallTimeout)), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        done(versionOf(*watcher));
    });
}

std::map<QString, std::uint32_t> PortalClient::versions(QDBusConnection bus,
                                                        const QStringList &interfaces,
                                                        std::chrono::milliseconds timeout)
{
    std::map<QString, std::uint32_t> found;
    // Without a bus, every asked interface is still listed, with 0, so callers can look up each
    // key.
    if (!bus.isConnected()) {
        for (const QString &interface : interfaces)
            found[interface] = 0;
        return found;
    }
    // All asked at once: a portal that does not answer costs one time-out.
    std::vector<QDBusPendingCall> calls;
    for (const QString &interface : interfaces)
        calls.push_back(bus.asyncCall(versionQuery(interface), milliseconds(timeout)));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // Blocks without running the event loop; the calls were all sent before the first wait, so
        // they run at the same time. A duplicate interface overwrites the same key.
        calls[i].waitForFinished();
        found[interfaces[static_cast<qsizetype>(i)]] = versionOf(calls[i]);
    }
    return found;
}

} // namespace vesper

#include "portalclient.moc"
