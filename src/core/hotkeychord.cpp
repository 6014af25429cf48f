#include "core/hotkeychord.h"

#include <QStringList>

#include <linux/input-event-codes.h>

namespace vesper {

namespace {

constexpr std::size_t kCodeCount = 768;

struct ModifierNames {
    ChordModifier modifier;
    int left;
    int right;
    const char *stored;  ///< in the settings text
    const char *shown;   ///< to the user
    const char *trigger; ///< portal trigger modifier
};

constexpr ModifierNames kModifiers[] = {
    {ChordModifier::Ctrl, KEY_LEFTCTRL, KEY_RIGHTCTRL, "ctrl", "Ctrl", "CTRL"},
    {ChordModifier::Alt, KEY_LEFTALT, KEY_RIGHTALT, "alt", "Alt", "ALT"},
    {ChordModifier::Shift, KEY_LEFTSHIFT, KEY_RIGHTSHIFT, "shift", "Maj", "SHIFT"},
    {ChordModifier::Super, KEY_LEFTMETA, KEY_RIGHTMETA, "super", "Super", "LOGO"},
};

/// Keys with a name; any other key is "key<code>" in the settings.
struct KeyNames {
    int code;
    const char *stored;
    const char *shown;
    const char *trigger; ///< keysym name
};

constexpr KeyNames kKeys[] = {
    {KEY_SPACE, "space", "Espace", "space"},
    {KEY_F1, "f1", "F1", "F1"},
    {KEY_F2, "f2", "F2", "F2"},
    {KEY_F3, "f3", "F3", "F3"},
    {KEY_F4, "f4", "F4", "F4"},
    {KEY_F5, "f5", "F5", "F5"},
    {KEY_F6, "f6", "F6", "F6"},
    {KEY_F7, "f7", "F7", "F7"},
    {KEY_F8, "f8", "F8", "F8"},
    {KEY_F9, "f9", "F9", "F9"},
    {KEY_F10, "f10", "F10", "F10"},
    {KEY_F11, "f11", "F11", "F11"},
    {KEY_F12, "f12", "F12", "F12"},
    {KEY_PAUSE, "pause", "Pause", "Pause"},
    {KEY_SCROLLLOCK, "scrolllock", "Arrêt défil", "Scroll_Lock"},
};

const ModifierNames &namesOf(ChordModifier modifier)
{
    return kModifiers[static_cast<std::size_t>(modifier)];
}

const KeyNames *keyNames(int code)
{
    for (const KeyNames &names : kKeys) {
        if (names.code == code)
            return &names;
    }
    return nullptr;
}

bool validCode(int code)
{
    return code > 0 && static_cast<std::size_t>(code) < kCodeCount;
}

} // namespace

HotkeyChord HotkeyChord::defaultChord()
{
    return HotkeyChord().withModifier(ChordModifier::Alt).withModifier(ChordModifier::Super);
}

HotkeyChord &HotkeyChord::withModifier(ChordModifier modifier, ChordSide side)
{
    m_sides[static_cast<std::size_t>(modifier)] = side;
    return *this;
}

HotkeyChord &HotkeyChord::withKey(int code)
{
    if (const auto modifier = modifierOf(code))
        return withModifier(modifier->modifier, modifier->side);
    m_key = validCode(code) ? code : 0;
    return *this;
}

bool HotkeyChord::hasModifiers() const
{
    for (ChordSide side : m_sides) {
        if (side != ChordSide::None)
            return true;
    }
    return false;
}

bool HotkeyChord::isEmpty() const
{
    return m_key == 0 && !hasModifiers();
}

std::optional<HotkeyChord::ModifierKey> HotkeyChord::modifierOf(int code)
{
    for (const ModifierNames &names : kModifiers) {
        if (code == names.left)
            return ModifierKey{names.modifier, ChordSide::Left};
        if (code == names.right)
            return ModifierKey{names.modifier, ChordSide::Right};
    }
    return std::nullopt;
}

int HotkeyChord::codeOf(ChordModifier modifier, ChordSide side)
{
    const ModifierNames &names = namesOf(modifier);
    return side == ChordSide::Right ? names.right : names.left;
}

std::bitset<768> HotkeyChord::watchedCodes() const
{
    std::bitset<kCodeCount> codes;
    for (const ModifierNames &names : kModifiers) {
        const ChordSide s = side(names.modifier);
        if (s == ChordSide::Either || s == ChordSide::Left)
            codes.set(static_cast<std::size_t>(names.left));
        if (s == ChordSide::Either || s == ChordSide::Right)
            codes.set(static_cast<std::size_t>(names.right));
    }
    if (m_key != 0)
        codes.set(static_cast<std::size_t>(m_key));
    return codes;
}

QString HotkeyChord::displayName() const
{
    QStringList parts;
    for (const ModifierNames &names : kModifiers) {
        const ChordSide s = side(names.modifier);
        if (s == ChordSide::None)
            continue;
        QString part = QString::fromUtf8(names.shown);
        if (s == ChordSide::Left)
            part += QStringLiteral(" gauche");
        else if (s == ChordSide::Right)
            part += QStringLiteral(" droit");
        parts << part;
    }
    if (m_key != 0) {
        const KeyNames *names = keyNames(m_key);
        parts << (names ? QString::fromUtf8(names->shown) : QStringLiteral("touche %1").arg(m_key));
    }
    return parts.join(QStringLiteral(" + "));
}

QString HotkeyChord::toString() const
{
    QStringList parts;
    for (const ModifierNames &names : kModifiers) {
        const ChordSide s = side(names.modifier);
        if (s == ChordSide::None)
            continue;
        const QString name = QString::fromUtf8(names.stored);
        parts << (s == ChordSide::Left    ? QStringLiteral("left") + name
                  : s == ChordSide::Right ? QStringLiteral("right") + name
                                          : name);
    }
    if (m_key != 0) {
        const KeyNames *names = keyNames(m_key);
        parts << (names ? QString::fromUtf8(names->stored) : QStringLiteral("key%1").arg(m_key));
    }
    return parts.join(QLatin1Char('+'));
}

std::optional<HotkeyChord> HotkeyChord::fromString(const QString &text)
{
    HotkeyChord chord;
    const QStringList parts = text.trimmed().toLower().split(QLatin1Char('+'));
    for (QString part : parts) {
        part = part.trimmed();
        bool known = false;
        for (const ModifierNames &names : kModifiers) {
            const QString name = QString::fromUtf8(names.stored);
            ChordSide side = ChordSide::None;
            if (part == name)
                side = ChordSide::Either;
            else if (part == QStringLiteral("left") + name)
                side = ChordSide::Left;
            else if (part == QStringLiteral("right") + name)
                side = ChordSide::Right;
            if (side != ChordSide::None) {
                if (chord.side(names.modifier) != ChordSide::None)
                    return std::nullopt; // the same modifier twice
                chord.withModifier(names.modifier, side);
                known = true;
                break;
            }
        }
        if (known)
            continue;
        int code = 0;
        for (const KeyNames &names : kKeys) {
            if (part == QLatin1String(names.stored))
                code = names.code;
        }
        if (code == 0 && part.startsWith(QLatin1String("key"))) {
            bool ok = false;
            code = part.mid(3).toInt(&ok);
            if (!ok)
                code = 0;
        }
        if (!validCode(code) || modifierOf(code) || chord.key() != 0)
            return std::nullopt;
        chord.m_key = code;
    }
    if (chord.isEmpty())
        return std::nullopt;
    return chord;
}

QString HotkeyChord::portalTrigger() const
{
    QStringList parts;
    // The order users see on most desktops: Super first.
    for (ChordModifier modifier :
         {ChordModifier::Super, ChordModifier::Ctrl, ChordModifier::Alt, ChordModifier::Shift}) {
        if (side(modifier) != ChordSide::None)
            parts << QString::fromUtf8(namesOf(modifier).trigger);
    }
    const KeyNames *names = m_key != 0 ? keyNames(m_key) : keyNames(KEY_SPACE);
    if (names)
        parts << QString::fromUtf8(names->trigger);
    else
        parts << QStringLiteral("space"); // a key without a known name: offer Space instead
    return parts.join(QLatin1Char('+'));
}

ChordTracker::ChordTracker(HotkeyChord chord)
    : m_chord(std::move(chord))
    , m_watched(m_chord.watchedCodes())
{
}

bool ChordTracker::watches(int code) const
{
    return validCode(code) && m_watched.test(static_cast<std::size_t>(code));
}

bool ChordTracker::feed(int device, int code, bool down)
{
    if (watches(code)) {
        if (down)
            m_held[device].set(static_cast<std::size_t>(code));
        else if (auto it = m_held.find(device); it != m_held.end())
            it->second.reset(static_cast<std::size_t>(code));
    }
    return held();
}

bool ChordTracker::dropDevice(int device)
{
    m_held.erase(device);
    return held();
}

void ChordTracker::clear()
{
    m_held.clear();
}

bool ChordTracker::codeHeld(int code) const
{
    for (const auto &[device, keys] : m_held) {
        if (keys.test(static_cast<std::size_t>(code)))
            return true;
    }
    return false;
}

bool ChordTracker::modifierHeld(ChordModifier modifier) const
{
    return codeHeld(HotkeyChord::codeOf(modifier, ChordSide::Left)) ||
           codeHeld(HotkeyChord::codeOf(modifier, ChordSide::Right));
}

bool ChordTracker::held() const
{
    if (m_chord.isEmpty())
        return false;
    for (ChordModifier modifier :
         {ChordModifier::Ctrl, ChordModifier::Alt, ChordModifier::Shift, ChordModifier::Super}) {
        const ChordSide side = m_chord.side(modifier);
        const int left = HotkeyChord::codeOf(modifier, ChordSide::Left);
        const int right = HotkeyChord::codeOf(modifier, ChordSide::Right);
        bool ok = true;
        switch (side) {
        case ChordSide::None:
            break;
        case ChordSide::Either:
            ok = codeHeld(left) || codeHeld(right);
            break;
        case ChordSide::Left:
            ok = codeHeld(left);
            break;
        case ChordSide::Right:
            ok = codeHeld(right);
            break;
        }
        if (!ok)
            return false;
    }
    return m_chord.key() == 0 || codeHeld(m_chord.key());
}

} // namespace vesper
