/*
 * Maps a window class or Wayland app id to the key chord and selection that make that application
 * paste. `matches` compares a trimmed name with the class, ignoring case, and accepts the exact
 * class, a "name-" prefix or a ".name" suffix. `styleFor` checks the primary-selection terminals
 * first, then the built-in and extra Ctrl+Shift+V terminals. It falls back to the default
 * `PasteStyle`, which is Ctrl+V through the clipboard only.
 */
#include "output/terminals.h"

namespace vesper {

namespace {

bool matches(const QString &appClass, const QString &name)
{
    const QString cls = appClass.toLower();
    const QString n = name.trimmed().toLower();
    // A blank name, for example from the settings file, would otherwise match any class beginning
    // with "-" or ending with ".".
    if (n.isEmpty())
        return false;
    // For example, "st" matches "st-256color" by the prefix rule and "wezterm" matches
    // "org.wezfurlong.wezterm" by the suffix rule, but "kitty" does not match "kittyx".
    return cls == n || cls.startsWith(n + QLatin1Char('-')) || cls.endsWith(QLatin1Char('.') + n);
}

bool matchesAny(const QString &appClass, const QStringList &names)
{
    for (const QString &name : names) {
        if (matches(appClass, name))
            return true;
    }
    return false;
}

} // namespace

const QStringList &TerminalList::builtInTerminals()
{
    static const QStringList list{
        QStringLiteral("gnome-terminal"), QStringLiteral("konsole"),
        QStringLiteral("xfce4-terminal"), QStringLiteral("lxterminal"),
        QStringLiteral("qterminal"),      QStringLiteral("mate-terminal"),
        QStringLiteral("tilix"),          QStringLiteral("terminator"),
        QStringLiteral("kitty"),          QStringLiteral("alacritty"),
        QStringLiteral("wezterm"),        QStringLiteral("foot"),
        QStringLiteral("footclient"),     QStringLiteral("terminology"),
        QStringLiteral("sakura"),         QStringLiteral("guake"),
        QStringLiteral("tilda"),          QStringLiteral("yakuake"),
        QStringLiteral("ptyxis"),         QStringLiteral("kgx"),
        QStringLiteral("blackbox"),       QStringLiteral("contour"),
    };
    return list;
}

const QStringList &TerminalList::builtInPrimaryTerminals()
{
    static const QStringList list{
        QStringLiteral("xterm"), QStringLiteral("uxterm"), QStringLiteral("urxvt"),
        QStringLiteral("rxvt"),  QStringLiteral("st"),
    };
    return list;
}

// The extra names from the settings file are appended after the built-in ones and only ever get
// Ctrl+Shift+V.
TerminalList::TerminalList(QStringList extraTerminals)
    : m_terminals(builtInTerminals() + extraTerminals)
{
}

PasteStyle TerminalList::styleFor(const QString &appClass) const
{
    if (appClass.isEmpty())
        return {};
    // The primary list is checked first, so a name present in both lists gets Shift+Insert with
    // the primary selection.
    if (matchesAny(appClass, builtInPrimaryTerminals()))
        return {PasteChord::ShiftInsert, true};
    if (matchesAny(appClass, m_terminals))
        return {PasteChord::ControlShiftV, false};
    return {};
}

QString TerminalList::chordName(PasteChord chord)
{
    switch (chord) {
    case PasteChord::ControlV:
        return QStringLiteral("Ctrl+V");
    case PasteChord::ControlShiftV:
        return QStringLiteral("Ctrl+Maj+V");
    case PasteChord::ShiftInsert:
        return QStringLiteral("Maj+Inser");
    }
    // This is reached only for a value outside the enum and yields an empty name.
    return {};
}

} // namespace vesper
