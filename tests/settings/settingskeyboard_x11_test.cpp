// The settings window driven by the keyboard alone, on a real X display with
// real key events (XTest through xdotool): Tab and Shift+Tab visit every
// control in reading order, each shows a focus ring and has an accessible
// name; Space and Enter change the mode and the language, choose a model and
// open the history.
#include "core/appstatemachine.h"
#include "models/modeldownloadmanager.h"
#include "models/whispermodelregistry.h"
#include "speech/engines/whisperprovider.h"
#include "store/dictationhistory.h"
#include "store/permissionsmanager.h"
#include "store/settingsstore.h"
#include "support/fakeservices.h"
#include "ui/settings/firstrunsectionmodel.h"
#include "ui/settings/historysectionmodel.h"
#include "ui/settings/settingswindow.h"

#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace vesper;
using namespace vesper::test;

namespace {

constexpr int kWait = 10000;
/// More than the window has controls: a walk that never comes back fails.
constexpr int kMaxTabs = 150;

class FixedProbe : public PermissionProbe
{
public:
    bool microphoneAvailable() override { return true; }
    bool inputControlAvailable() override { return true; }
    QString microphoneProblem() override { return {}; }
};

/// What the test prints for a control: its object name, else its type.
std::string describe(const QQuickItem *item)
{
    if (!item)
        return "<none>";
    const QString name = item->objectName();
    return (name.isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : name)
        .toStdString();
}

class SettingsKeyboardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetSettings();
        QDir(ModelDownloadManager::modelsDirectory()).removeRecursively();
        QDir().mkpath(ModelDownloadManager::modelsDirectory());
        permissions = std::make_unique<PermissionsManager>(std::make_unique<FixedProbe>());
        auto speech = std::make_unique<FakeTranscription>();
        transcription = speech.get();
        machine = std::make_unique<AppStateMachine>(
            std::make_unique<FakeAudioCapture>(), std::move(speech), std::make_unique<FakeOutput>(),
            std::make_unique<FakeCleanup>());
        history = std::make_unique<DictationHistory>(historyDir.filePath(QStringLiteral("h.json")));
        for (int i = 0; i < 3; ++i)
            history->add(QStringLiteral("brut %1").arg(i), QStringLiteral("Texte %1.").arg(i),
                         QStringLiteral("fr-FR"), 1.0);
    }
    void TearDown() override
    {
        window.reset();
        provider.reset();
        resetSettings();
    }
    static void resetSettings()
    {
        SettingsStore &s = SettingsStore::shared();
        s.setDictationMode(QStringLiteral("pushToTalk"));
        s.setLanguage(QStringLiteral("fr-FR"));
        s.setWhisperModelId(QStringLiteral("small"));
        s.setFirstRunDismissed(false);
    }

    void open()
    {
        provider = std::make_unique<WhisperProvider>(appDir.path());
        SettingsServices services{*machine,       *permissions,  downloads,
                                  provider.get(), history.get(), QStringLiteral("Alt + Super")};
        window = std::make_unique<SettingsWindow>(services);
        ASSERT_NE(window->rootObject(), nullptr) << "the QML view did not load";
        window->setPosition(0, 0);
        window->show();
        window->requestActivate();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return window->isExposed() && window->isActive(); }, kWait));
    }

    QQuickItem *focused() const { return window->activeFocusItem(); }

    /// One real key press; waits until the focus moves when `moves`.
    void key(const QString &name, bool moves = false)
    {
        QQuickItem *before = focused();
        QProcess p;
        p.start(QStringLiteral("xdotool"), {QStringLiteral("key"), name});
        ASSERT_TRUE(p.waitForFinished(kWait));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        if (moves) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return focused() != before; }, kWait))
                << name.toStdString() << " left the focus on " << describe(before);
        }
    }

    /// Presses Tab until the focused control is the one `wanted` names.
    void tabTo(const std::function<bool(QQuickItem *)> &wanted, const char *what)
    {
        for (int i = 0; i < kMaxTabs; ++i) {
            if (focused() && wanted(focused()))
                return;
            key(QStringLiteral("Tab"), true);
            if (HasFatalFailure())
                return;
        }
        FAIL() << "Tab never reached " << what;
    }
    void tabTo(const QString &objectName)
    {
        tabTo([&](QQuickItem *item) { return item->objectName() == objectName; },
              qPrintable(objectName));
    }

    /// On the focused pop-up menu: `opener` opens it, Down moves to the
    /// next entry, Enter picks it and closes the menu.
    void openAndPickNext(const QString &opener)
    {
        QQuickItem *box = focused();
        QObject *popup = box->property("popup").value<QObject *>();
        ASSERT_NE(popup, nullptr) << describe(box) << " is not a pop-up menu";
        const int from = box->property("currentIndex").toInt();
        key(opener);
        ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }, kWait))
            << opener.toStdString() << " did not open " << describe(box);
        key(QStringLiteral("Down"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return box->property("highlightedIndex").toInt() == from + 1; }, kWait));
        key(QStringLiteral("Return"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !popup->property("visible").toBool(); }, kWait));
        EXPECT_EQ(box->property("currentIndex").toInt(), from + 1);
        EXPECT_EQ(focused(), box) << "the focus did not come back to the menu";
    }

    QQuickItem *column() const
    {
        return window->rootObject()->findChild<QQuickItem *>(QStringLiteral("settingsColumn"));
    }

    /// Every control a user can reach: the items that take the focus with
    /// Tab and are shown.
    QList<QQuickItem *> reachable() const
    {
        QList<QQuickItem *> found;
        QList<QQuickItem *> queue{window->contentItem()};
        while (!queue.isEmpty()) {
            QQuickItem *item = queue.takeFirst();
            if (item->activeFocusOnTab() && item->isVisible() && item->isEnabled())
                found.append(item);
            queue.append(item->childItems());
        }
        return found;
    }

    QTemporaryDir appDir;
    QTemporaryDir historyDir;
    ModelDownloadManager downloads;
    std::unique_ptr<PermissionsManager> permissions;
    FakeTranscription *transcription = nullptr; // owned by the machine
    std::unique_ptr<AppStateMachine> machine;
    std::unique_ptr<DictationHistory> history;
    std::unique_ptr<WhisperProvider> provider;
    std::unique_ptr<SettingsWindow> window;
};

/// The focus ring inside `item` (or its background), shown.
bool ringShows(QQuickItem *item)
{
    QList<QQuickItem *> queue{item};
    while (!queue.isEmpty()) {
        QQuickItem *candidate = queue.takeFirst();
        if (candidate->objectName() == QLatin1String("focusRing"))
            return candidate->isVisible() && candidate->width() > 0;
        queue.append(candidate->childItems());
    }
    return false;
}

} // namespace

// One full round of Tab: every shown control once, top to bottom and left to
// right within a line, each with its ring and a name; Shift+Tab goes back
// the same way.
TEST_F(SettingsKeyboardTest, TabVisitsEveryControlInReadingOrderAndShiftTabReturns)
{
    open();
    // Each control as it holds the focus: shown by a ring, in view, named.
    const auto inspect = [&](QQuickItem *item) {
        EXPECT_TRUE(ringShows(item)) << describe(item) << " shows no focus ring";
        const QRectF inWindow = item->mapRectToScene(item->boundingRect());
        EXPECT_TRUE(QRectF(0, 0, window->width(), window->height()).intersects(inWindow))
            << describe(item) << " has the focus but is scrolled out of view";
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
        ASSERT_NE(accessible, nullptr) << describe(item);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty())
            << describe(item) << " has no accessible name";
    };
    key(QStringLiteral("Tab"), true);
    ASSERT_FALSE(HasFatalFailure());
    QList<QQuickItem *> chain{focused()};
    inspect(focused());
    for (int i = 0; i < kMaxTabs; ++i) {
        key(QStringLiteral("Tab"), true);
        ASSERT_FALSE(HasFatalFailure());
        if (focused() == chain.first())
            break;
        ASSERT_FALSE(chain.contains(focused()))
            << describe(focused()) << " came twice before the round ended";
        chain.append(focused());
        inspect(focused());
    }
    ASSERT_EQ(focused(), chain.first()) << "Tab did not come round";

    // Nothing shown is left out of the round.
    for (QQuickItem *item : reachable())
        EXPECT_TRUE(chain.contains(item)) << describe(item) << " is never reached with Tab";

    // Reading order: each control below the one before, or on its line to its right.
    QQuickItem *col = column();
    ASSERT_NE(col, nullptr);
    for (qsizetype i = 1; i < chain.size(); ++i) {
        const QRectF before = chain[i - 1]->mapRectToItem(col, chain[i - 1]->boundingRect());
        const QRectF now = chain[i]->mapRectToItem(col, chain[i]->boundingRect());
        const bool below = now.center().y() > before.bottom();
        const bool sameLineRight =
            now.center().y() >= before.top() && now.center().x() > before.center().x();
        EXPECT_TRUE(below || sameLineRight)
            << describe(chain[i]) << " comes after " << describe(chain[i - 1])
            << " but is above it or to its left";
    }
    for (const char *name : {"modePickerBox", "languagePickerBox", "outputPickerBox",
                             "launchAtLoginSwitch", "historyTogglePress", "swatchPress"}) {
        EXPECT_TRUE(std::any_of(
            chain.begin(), chain.end(),
            [&](QQuickItem *item) { return item->objectName() == QLatin1String(name); }))
            << name << " is not in the round";
    }

    // Shift+Tab: the same controls, backwards.
    for (qsizetype i = chain.size() - 1; i >= 0; --i) {
        key(QStringLiteral("shift+Tab"), true);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(focused(), chain[i])
            << "Shift+Tab reached " << describe(focused()) << " instead of " << describe(chain[i]);
    }
}

// Keys only: Space opens the mode menu, Down and Enter pick; Enter opens the
// language menu; Space on a model row chooses it; Enter opens the history and
// Space on a row copies its text.
TEST_F(SettingsKeyboardTest, ModeLanguageModelAndHistoryWithKeysOnly)
{
    // A downloaded model besides the one in use.
    const auto medium = *WhisperModelRegistry::model(QStringLiteral("medium"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VESPER_TEST_MODEL_DIR "/ggml-tiny-text.bin"),
                            downloads.localPath(medium)));
    open();

    tabTo(QStringLiteral("modePickerBox"));
    ASSERT_FALSE(HasFatalFailure());
    openAndPickNext(QStringLiteral("space"));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return SettingsStore::shared().dictationMode() == QLatin1String("toggle"); }, kWait));

    tabTo(QStringLiteral("languagePickerBox"));
    ASSERT_FALSE(HasFatalFailure());
    openAndPickNext(QStringLiteral("Return"));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return SettingsStore::shared().language() == QLatin1String("en-US"); }, kWait));

    tabTo(
        [](QQuickItem *item) {
            return item->objectName() == QLatin1String("modelRowPress") &&
                   item->parentItem()->objectName() == QLatin1String("modelRow_medium");
        },
        "the medium model's row");
    ASSERT_FALSE(HasFatalFailure());
    key(QStringLiteral("space"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !provider->isSwitchingModel() &&
                   SettingsStore::shared().whisperModelId() == QLatin1String("medium");
        },
        60000));

    tabTo(QStringLiteral("historyTogglePress"));
    ASSERT_FALSE(HasFatalFailure());
    auto *list = window->rootObject()->findChild<QQuickItem *>(QStringLiteral("historyList"));
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->isVisible());
    key(QStringLiteral("Return"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, kWait));

    QGuiApplication::clipboard()->setText(QStringLiteral("avant"));
    key(QStringLiteral("Tab"), true);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(focused()->objectName(), QStringLiteral("historyRowPress"));
    key(QStringLiteral("space"));
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return QGuiApplication::clipboard()->text() == QLatin1String("Texte 2."); }, kWait));
}

// "Premiers pas" with keys only: "Tester" starts a dictation, "Stop" ends it
// and the card shows what it heard; "Masquer" puts the card away for good.
TEST_F(SettingsKeyboardTest, PremiersPasTestAndDismissWithKeysOnly)
{
    open();
    auto *card = window->rootObject()->findChild<QQuickItem *>(QStringLiteral("firstRunSection"));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    FirstRunSectionModel *model = window->firstRun();

    tabTo(QStringLiteral("firstRunTestButtonPress"));
    ASSERT_FALSE(HasFatalFailure());
    key(QStringLiteral("space"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return machine->state().isListening(); }, kWait));
    EXPECT_TRUE(model->testing());
    key(QStringLiteral("space")); // "Stop"
    ASSERT_TRUE(QTest::qWaitFor([&] { return machine->state().isProcessing(); }, kWait));
    transcription->publishFinal(QStringLiteral("bonjour"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->testing(); }, kWait));
    EXPECT_TRUE(model->testResult().startsWith(QStringLiteral("Entendu : « ")))
        << qPrintable(model->testResult());
    EXPECT_TRUE(model->testResult().contains(QStringLiteral("bonjour")));

    tabTo(QStringLiteral("firstRunDismissButtonPress"));
    ASSERT_FALSE(HasFatalFailure());
    key(QStringLiteral("Return"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card->isVisible(); }, kWait));
    EXPECT_TRUE(SettingsStore::shared().firstRunDismissed());
}
