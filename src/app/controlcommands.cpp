#include "app/controlcommands.h"

#include "app/permissionwiring.h"
#include "app/singleinstance.h"
#include "core/appstatemachine.h"
#include "core/vesperlogger.h"
#include "hotkey/hotkeymanager.h"
#include "store/dictationhistory.h"
#include "store/settingsstore.h"

namespace vesper {

ControlCommands::ControlCommands(HotkeyManager &hotkey, AppStateMachine &machine,
                                 PermissionWiring &permissions,
                                 std::function<void(bool updateCard)> showSettings, QObject *parent)
    : QObject(parent)
    , m_hotkey(hotkey)
    , m_machine(machine)
    , m_permissions(permissions)
    , m_showSettings(std::move(showSettings))
{
}

const QStringList &ControlCommands::names()
{
    static const QStringList names{QStringLiteral("press"), QStringLiteral("release"),
                                   QStringLiteral("toggle"), QStringLiteral("cancel"),
                                   QStringLiteral("paste-last")};
    return names;
}

void ControlCommands::registerOn(SingleInstance &instance)
{
    // "show" brings the settings forward; "show update" also scrolls to the update card.
    instance.registerCommand(QStringLiteral("show"), [this](const QStringList &args) {
        m_showSettings(args.value(0) == QLatin1String("update"));
        return std::optional<QString>();
    });
    // `vesper doctor` asks whether the back ends in use may type; a consent
    // the desktop asks at the first paste is not a yes yet.
    instance.registerCommand(QStringLiteral("access"), [this](const QStringList &) {
        if (std::optional<QString> problem = m_permissions.keyboardAccessProblem())
            return problem;
        const PermissionStatus &keys = m_permissions.manager().keyboard();
        if (keys.state == PermissionState::Pending)
            return std::optional<QString>(QStringLiteral("Collage à demander : ") + keys.detail);
        return std::optional<QString>();
    });
    for (const QString &command : names()) {
        instance.registerCommand(command,
                                 [this, command](const QStringList &) { return run(command); });
    }
}

std::optional<QString> ControlCommands::run(const QString &command)
{
    vlog(QStringLiteral("Commande: ") + command);
    if (m_refused)
        return QStringLiteral("Vesper is quitting");
    m_permissions.noteControlCommand();
    if (command == QLatin1String("press")) {
        m_hotkey.press();
    } else if (command == QLatin1String("release")) {
        m_hotkey.release();
    } else if (command == QLatin1String("toggle")) {
        switch (toggleCommandFor(SettingsStore::shared().dictationModeEnum(), m_hotkey.isPressed(),
                                 m_machine.state())) {
        case ToggleCommand::PressAndRelease:
            m_hotkey.press();
            m_hotkey.release();
            break;
        case ToggleCommand::HotkeyToggle:
            m_hotkey.toggle();
            break;
        case ToggleCommand::EndSession:
            m_machine.endSession();
            break;
        case ToggleCommand::Nothing:
            break;
        }
    } else if (command == QLatin1String("cancel")) {
        m_hotkey.release();
        m_machine.forceCancel();
    } else if (command == QLatin1String("paste-last")) {
        pasteLast();
    } else {
        return QStringLiteral("unknown command");
    }
    return std::nullopt;
}

void ControlCommands::pasteLast()
{
    const std::vector<DictationEntry> entries = DictationHistory::shared().entries();
    if (entries.empty()) {
        vlog(QStringLiteral("Coller la dernière dictée: historique vide"));
        return;
    }
    m_machine.pasteAgain(entries.front().processedText);
}

} // namespace vesper
