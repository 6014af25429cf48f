#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

namespace vesper {

using namespace std::chrono_literals;

class PortalWatch;

/// A portal method call answers at once; only its Response may wait on the user.
inline constexpr std::chrono::milliseconds kPortalCallTimeout = 5s;
/// A step that asks the user nothing (CreateSession, SelectDevices) answers
/// within this; steps that show a dialog take their own, longer, bound.
inline constexpr std::chrono::milliseconds kPortalStepTimeout = 20s;

/// The answer to one portal request.
struct PortalResponse {
    /// The portal's code: 0 success, 1 cancelled by the user, 2 ended otherwise.
    std::uint32_t code = 2;
    QVariantMap results;
    /// Why no answer came (the call failed, the portal never answered); empty
    /// when the desktop answered.
    QString error;

    bool answered() const { return error.isEmpty(); }
    bool succeeded() const { return answered() && code == 0; }
    bool cancelledByUser() const { return answered() && code == 1; }
};

/// The desktop portal (org.freedesktop.portal.Desktop) on one bus, as its
/// back ends use it: requests whose Response comes later on a request object,
/// sessions and the signals that name them, the interfaces' versions. Never
/// waits: every answer comes back through a callback from the event loop.
/// Requests and calls go out once this process's application identity is
/// settled (ApplicationIdentity), so that the portal knows who asks.
/// Callbacks are dropped when the client goes. Main thread.
class PortalClient : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(const PortalResponse &)>;
    using SessionDone = std::function<void(const QString &session, const PortalResponse &)>;
    using SignalHandler = std::function<void(const QVariantList &arguments)>;

    explicit PortalClient(QDBusConnection bus, QObject *parent = nullptr);
    ~PortalClient() override;

    bool isConnected() const;
    const QDBusConnection &bus() const { return m_bus; }

    /// Calls `interface`.`method`(`arguments`…, `options`) on the portal
    /// object. `options` gets a fresh "handle_token"; the Response of the
    /// request object it names is subscribed before the call goes out. `done`
    /// learns the Response, or the error when the call fails or nothing
    /// answers within `timeout` (the request is then closed).
    void request(const QString &interface, const QString &method, QVariantList arguments,
                 QVariantMap options, std::chrono::milliseconds timeout, Done done);

    /// CreateSession of `interface` with a fresh "session_handle_token"
    /// unless `options` name one; `done` gets the session handle (empty
    /// unless it succeeded).
    void createSession(const QString &interface, QVariantMap options,
                       std::chrono::milliseconds timeout, SessionDone done);

    /// A plain method call of `interface` on the portal object; `done` (may
    /// be empty) gets the error text, empty on success.
    void call(const QString &interface, const QString &method, QVariantList arguments,
              std::function<void(const QString &error)> done = {});

    /// The desktop closed `session` (its Closed signal); once.
    void watchSessionClosed(const QString &session, std::function<void()> closed);
    /// `interface`.`name` signals of the portal object whose first argument is `session`.
    void watchSessionSignal(const QString &interface, const QString &name, const QString &session,
                            SignalHandler handler);
    /// Drops every watch of `session` and asks the portal to close it.
    void closeSession(const QString &session);
    /// Drops every watch of `session`, without closing it (already closed).
    void forgetSession(const QString &session);

    /// The "version" property of `interface`; 0 when the portal or the
    /// interface is absent.
    void readVersion(const QString &interface, std::function<void(std::uint32_t)> done);

    /// The versions of `interfaces`, asked together and waited for on the
    /// bus (no event loop runs): for the session's description at launch,
    /// before anything is shown. 0 for what does not answer within `timeout`.
    static std::map<QString, std::uint32_t>
    versions(QDBusConnection bus, const QStringList &interfaces, std::chrono::milliseconds timeout);

    /// Tokens for handle_token and session_handle_token.
    static QString newToken();
    /// The request object's path the portal makes for `token` on this bus.
    QString requestPath(const QString &token) const;

private:
    void sendRequest(const QString &interface, const QString &method, QVariantList arguments,
                     QVariantMap options, std::chrono::milliseconds timeout, Done done);
    void sendCall(const QString &interface, const QString &method, QVariantList arguments,
                  std::function<void(const QString &error)> done);
    PortalWatch *watch(const QString &path, const QString &interface, const QString &name,
                       std::function<void(const QDBusMessage &)> handler, const QString &session);

    QDBusConnection m_bus;
};

} // namespace vesper
