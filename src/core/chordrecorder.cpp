#include "core/chordrecorder.h"

#include <linux/input-event-codes.h>

namespace vesper {

namespace {

constexpr int kMaxModifiers = 3;

bool isFunctionKey(int code)
{
    return (code >= KEY_F1 && code <= KEY_F10) || code == KEY_F11 || code == KEY_F12 ||
           (code >= KEY_F13 && code <= KEY_F24) || code == KEY_PAUSE || code == KEY_SCROLLLOCK;
}

constexpr ChordModifier kAllModifiers[] = {ChordModifier::Ctrl, ChordModifier::Alt,
                                           ChordModifier::Shift, ChordModifier::Super};

} // namespace

std::optional<QString> chordRefusal(const HotkeyChord &chord)
{
    if (chord.isEmpty())
        return QStringLiteral("Aucune touche enregistrée.");
    int modifiers = 0;
    for (ChordModifier m : kAllModifiers)
        modifiers += chord.side(m) != ChordSide::None ? 1 : 0;
    if (modifiers > kMaxModifiers)
        return QStringLiteral("Trop de touches : trois modificateurs au plus.");
    if (chord.key() != 0) {
        const bool consoleSwitch = chord.side(ChordModifier::Ctrl) != ChordSide::None &&
                                   chord.side(ChordModifier::Alt) != ChordSide::None &&
                                   chord.key() >= KEY_F1 && chord.key() <= KEY_F12 &&
                                   (chord.key() <= KEY_F10 || chord.key() >= KEY_F11);
        if (consoleSwitch)
            return QStringLiteral("Ctrl + Alt + F1 à F12 changent de console : choisissez une "
                                  "autre combinaison.");
        if (isFunctionKey(chord.key()))
            return std::nullopt;
        if (modifiers == 0)
            return QStringLiteral("Une touche de saisie seule (lettre, chiffre, Échap…) gênerait "
                                  "la saisie : choisissez une touche de fonction, Pause, Arrêt "
                                  "défil ou deux modificateurs.");
        return QStringLiteral("Des modificateurs avec une touche de saisie gêneraient la saisie : "
                              "avec eux, seule une touche de fonction, Pause ou Arrêt défil peut "
                              "servir.");
    }
    if (modifiers >= 2)
        return std::nullopt;
    const bool rightHand = chord.side(ChordModifier::Ctrl) == ChordSide::Right ||
                           chord.side(ChordModifier::Alt) == ChordSide::Right;
    if (rightHand)
        return std::nullopt;
    return QStringLiteral("%1 seule gênerait la saisie : ajoutez un autre modificateur, ou "
                          "prenez Ctrl droit ou Alt droit.")
        .arg(chord.displayName());
}

void ChordRecorder::keyDown(int code)
{
    if (code <= 0)
        return;
    m_held.insert(code);
    m_pressed.insert(code);
}

std::optional<HotkeyChord> ChordRecorder::keyUp(int code)
{
    // A release whose press came before the recording began is not part of it.
    if (m_held.erase(code) == 0 || !m_held.empty())
        return std::nullopt;

    std::set<int> modifierCodes;
    int key = 0;
    for (int pressed : m_pressed) {
        if (HotkeyChord::modifierOf(pressed))
            modifierCodes.insert(pressed);
        else
            key = pressed; // of several ordinary keys, the last in code order
    }
    const bool keepSides = key == 0 && modifierCodes.size() == 1;
    HotkeyChord chord;
    for (int modifier : modifierCodes) {
        const auto which = HotkeyChord::modifierOf(modifier);
        chord.withModifier(which->modifier, keepSides ? which->side : ChordSide::Either);
    }
    if (key != 0)
        chord.withKey(key);
    m_pressed.clear();
    return chord;
}

void ChordRecorder::clear()
{
    m_held.clear();
    m_pressed.clear();
}

} // namespace vesper
