// The focused window as Hyprland tells it: `j/activewindow` over its
// request socket, which answers and hangs up.
#include "output/focus/focusedapplicationsource.h"
#include "output/focus/localsocketquery.h"

#include <QObject>

namespace vesper {

namespace {

class HyprlandFocusSource : public FocusedApplicationSource
{
public:
    HyprlandFocusSource(QString socketPath, std::chrono::milliseconds timeout)
        : m_socketPath(std::move(socketPath))
        , m_timeout(timeout)
    {
    }

    void ask(Answer answer) override
    {
        askLocalSocket(
            &m_queries, m_socketPath, QByteArrayLiteral("j/activewindow"),
            [](const QByteArray &received, bool closed) -> std::optional<QByteArray> {
                if (closed)
                    return received;
                return std::nullopt;
            },
            m_timeout,
            [answer = std::move(answer)](std::optional<QByteArray> window) {
                answer(window ? hyprlandActiveWindow(*window) : FocusedTarget{});
            });
    }

private:
    QString m_socketPath;
    std::chrono::milliseconds m_timeout;
    QObject m_queries; ///< the questions under way die with the source
};

} // namespace

std::unique_ptr<FocusedApplicationSource> makeHyprlandFocusSource(QString socketPath,
                                                                  std::chrono::milliseconds timeout)
{
    return std::make_unique<HyprlandFocusSource>(std::move(socketPath), timeout);
}

} // namespace vesper
