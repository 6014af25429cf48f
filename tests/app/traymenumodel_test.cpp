/*
 * Checks trayMenuItems, which builds the tray menu as a flat list of items from the app state, a
 * permissions flag, an optional update version, the hotkey chord text and optional trailing flags.
 * Each test turns the list into texts with a helper, compares whole menus or single entries, and
 * checks kinds, actions and shortcuts at fixed indices.
 */
#include "app/traymenumodel.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace vesper;

namespace {

// Separators have no useful text, so they become "---" and a whole menu can be compared as one
// QStringList in menu order.
QStringList texts(const std::vector<TrayMenuItem> &items)
{
    QStringList out;
    for (const auto &item : items)
        out << (item.kind == TrayMenuItem::Kind::Separator ? QStringLiteral("---") : item.text);
    return out;
}

} // namespace

TEST(TrayMenuModel, IdleWithEverythingGranted)
{
    // All permissions granted and no update version (nullopt): ten entries, with the permissions
    // line at index 2 and the test button at index 4.
    const auto items =
        trayMenuItems(AppState::idle(), true, std::nullopt, QStringLiteral("Alt + Super"));
    EXPECT_EQ(texts(items),
              (QStringList{QStringLiteral("Prêt"), QStringLiteral("---"),
                           QStringLiteral("Permissions OK"), QStringLiteral("---"),
                           QStringLiteral("Test dictée"), QStringLiteral("Réglages..."),
                           QStringLiteral("---"), QStringLiteral("Alt + Super"),
                           QStringLiteral("---"), QStringLiteral("Quitter Vesper")}));
    EXPECT_EQ(items.back().shortcut, QStringLiteral("Ctrl+Q"));
    EXPECT_EQ(items.back().action, TrayAction::Quit);
    EXPECT_EQ(items[2].kind, TrayMenuItem::Kind::Label);
    EXPECT_EQ(items[4].action, TrayAction::TestOrStop);
}

TEST(TrayMenuModel, StateTextStopItemPermissionsAndUpdateNotice)
{
    struct Case {
        AppState state;
        const char *caption;
        const char *testItem;
    };
    // Every state except idle turns the test entry into a forced stop, while the first line
    // follows the state.
    const Case cases[] = {
        {AppState::idle(), "Prêt", "Test dictée"},
        {AppState::listening(0.4f), "J'écoute...", "Forcer l'arrêt"},
        {AppState::processing(), "Transcription...", "Forcer l'arrêt"},
        {AppState::success(QStringLiteral("x"), OutputMode::Auto), "Inséré !", "Forcer l'arrêt"},
        {AppState::error(VesperError::NoTextDetected), "Aucun texte détecté", "Forcer l'arrêt"},
    };
    for (const Case &c : cases) {
        // Permissions missing and an update "1.2.0" offered: the update entry takes index 3, which
        // moves the test entry from index 4 to 5.
        const auto items =
            trayMenuItems(c.state, false, QStringLiteral("1.2.0"), QStringLiteral("Alt + Super"));
        const QStringList t = texts(items);
        EXPECT_EQ(t[0], QString::fromUtf8(c.caption));
        EXPECT_EQ(t[2], QStringLiteral("Permissions manquantes"));
        EXPECT_EQ(t[3], QStringLiteral("Mise a jour v1.2.0 disponible"));
        EXPECT_EQ(items[3].action, TrayAction::OpenUpdate);
        EXPECT_EQ(t[5], QString::fromUtf8(c.testItem));
    }
}

// Without a speech model the idle state line says so; a session's own state
// still shows while it lasts.
TEST(TrayMenuModel, MissingModelShowsOnTheIdleStateLine)
{
    // The fifth argument marks a missing speech model; only the idle line changes, processing
    // keeps its own text.
    const QString chord = QStringLiteral("Alt + Super");
    EXPECT_EQ(texts(trayMenuItems(AppState::idle(), true, std::nullopt, chord, true))[0],
              QStringLiteral("Aucun modèle de transcription — voir Réglages"));
    EXPECT_EQ(texts(trayMenuItems(AppState::processing(), true, std::nullopt, chord, true))[0],
              QStringLiteral("Transcription..."));
    EXPECT_EQ(texts(trayMenuItems(AppState::idle(), true, std::nullopt, chord, false))[0],
              QStringLiteral("Prêt"));
}

TEST(TrayMenuModel, PasteTheLastDictationWhileIdleWithAHistory)
{
    const QString chord = QStringLiteral("Alt + Super");
    // The seventh argument marks an existing history; the paste entry comes right after the test
    // entry, at index 5.
    const auto idle = trayMenuItems(AppState::idle(), true, std::nullopt, chord, false, {}, true);
    ASSERT_EQ(idle[5].text, QStringLiteral("Coller la dernière dictée"));
    EXPECT_EQ(idle[5].kind, TrayMenuItem::Kind::Button);
    EXPECT_EQ(idle[5].action, TrayAction::PasteLast);
    EXPECT_EQ(idle[4].text, QStringLiteral("Test dictée"));
    // While listening or processing, the paste entry is left out even with a history.
    for (const AppState &busy : {AppState::listening(0.0f), AppState::processing()}) {
        EXPECT_FALSE(texts(trayMenuItems(busy, true, std::nullopt, chord, false, {}, true))
                         .contains(QStringLiteral("Coller la dernière dictée")));
    }
    // With the default arguments (no history), idle shows no paste entry.
    EXPECT_FALSE(texts(trayMenuItems(AppState::idle(), true, std::nullopt, chord))
                     .contains(QStringLiteral("Coller la dernière dictée")));
}
