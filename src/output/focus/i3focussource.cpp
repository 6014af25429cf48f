// The focused window as sway and i3-compatible compositors tell it:
// `get_tree` over their IPC socket, the focused node's app id or class, id
// and shell.
#include "output/focus/focusedapplicationsource.h"
#include "output/focus/localsocketquery.h"

#include <QObject>

namespace vesper {

namespace {

class I3FocusSource : public FocusedApplicationSource
{
public:
    I3FocusSource(QString socketPath, std::chrono::milliseconds timeout)
        : m_socketPath(std::move(socketPath))
        , m_timeout(timeout)
    {
    }

    void ask(Answer answer) override
    {
        askLocalSocket(
            &m_queries, m_socketPath, i3IpcMessage(kI3GetTree),
            [](const QByteArray &received, bool) -> std::optional<QByteArray> {
                auto [payload, used] = i3IpcPayload(received);
                if (used < 0)
                    return QByteArray(); // not the compositor's answer: unknown
                if (used == 0)
                    return std::nullopt;
                return payload;
            },
            m_timeout,
            [answer = std::move(answer)](std::optional<QByteArray> tree) {
                answer(tree ? focusedTargetInI3Tree(*tree) : FocusedTarget{});
            });
    }

private:
    QString m_socketPath;
    std::chrono::milliseconds m_timeout;
    QObject m_queries; ///< the questions under way die with the source
};

} // namespace

std::unique_ptr<FocusedApplicationSource> makeI3FocusSource(QString socketPath,
                                                            std::chrono::milliseconds timeout)
{
    return std::make_unique<I3FocusSource>(std::move(socketPath), timeout);
}

} // namespace vesper
