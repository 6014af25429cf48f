#pragma once

#include <QString>
#include <QStringList>

namespace vesper {

/// The key chord that makes the focused application paste.
enum class PasteChord {
    ControlV,      ///< most applications
    ControlShiftV, ///< terminal emulators (Ctrl+V sends a control character there)
    ShiftInsert,   ///< xterm-style terminals: pastes the primary selection
};

/// How the text reaches the focused application.
struct PasteStyle {
    PasteChord chord = PasteChord::ControlV;
    /// The text also goes to the primary selection (restored afterwards).
    bool primarySelection = false;
    friend bool operator==(const PasteStyle &, const PasteStyle &) = default;
};

/// The terminal emulators Vesper knows, by window class, and the paste each needs.
class TerminalList
{
public:
    /// Terminals that paste the clipboard with Ctrl+Shift+V.
    static const QStringList &builtInTerminals();
    /// Terminals whose Shift+Insert pastes the primary selection.
    static const QStringList &builtInPrimaryTerminals();

    /// The built-in lists plus `extraTerminals` (Ctrl+Shift+V), from the
    /// settings file.
    explicit TerminalList(QStringList extraTerminals = {});

    /// The paste for the application of window class `appClass` (either of
    /// the two WM_CLASS strings, or a Wayland app id); Ctrl+V when unknown or
    /// empty. A name matches the class itself, "<name>-…" (gnome-terminal-server,
    /// st-256color) and "….<name>" (org.wezfurlong.wezterm), in any case.
    PasteStyle styleFor(const QString &appClass) const;

    /// The chord as the log names it ("Ctrl+Maj+V").
    static QString chordName(PasteChord chord);

private:
    QStringList m_terminals;
};

} // namespace vesper
