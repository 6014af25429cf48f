#include "app/quitsequence.h"

#include "core/appstatemachine.h"
#include "core/vesperlogger.h"
#include "output/textoutputservice.h"

namespace vesper {

QuitSequence::QuitSequence(AppStateMachine &machine, TextOutputService &output,
                           std::chrono::milliseconds pasteWait, std::function<void()> quit,
                           QObject *parent)
    : QObject(parent)
    , m_machine(machine)
    , m_output(output)
    , m_quit(std::move(quit))
{
    m_pasteWait.setSingleShot(true);
    m_pasteWait.setInterval(pasteWait);
    connect(&m_pasteWait, &QTimer::timeout, this, [this] {
        vlog(QStringLiteral("Fin: le collage en cours n'a pas abouti à temps"));
        m_output.abandonForExit();
    });
}

void QuitSequence::request(const QString &why)
{
    if (m_quitting) {
        if (!m_ended && m_output.isBusy()) {
            vlog(QStringLiteral("Fin: demandée de nouveau (%1) — sans attendre le collage")
                     .arg(why));
            m_pasteWait.stop();
            m_output.abandonForExit();
        }
        return;
    }
    m_quitting = true;
    vlog(QStringLiteral("Fin: demandée (%1)").arg(why));
    Q_EMIT started();
    // A take being heard or transcribed is dropped. A paste under way goes
    // on; its end, told to a cancelled session, is shown no more but its
    // words still go to the history.
    if (!m_machine.state().isIdle())
        m_machine.forceCancel();
    if (m_output.isBusy()) {
        vlog(QStringLiteral("Fin: le collage en cours se termine d'abord"));
        m_pasteWait.start();
    }
    // Runs after the delivery's own completion: its dictation is in the history by then.
    m_output.finishForExit([this] { ended(); });
}

void QuitSequence::ended()
{
    m_ended = true;
    m_pasteWait.stop();
    vlog(QStringLiteral("Fin: Vesper se ferme"));
    m_quit();
}

} // namespace vesper
