// The settings cards on a real X display, driven with real pointer and key
// events (XTest through xdotool): what each control stores or does.
#include "../models/localhttpserver.h"
#include "core/appstatemachine.h"
#include "desktop/desktoppermissionprobe.h"
#include "models/modeldownloadmanager.h"
#include "models/whispermodelregistry.h"
#include "speech/engines/whisperprovider.h"
#include "store/colorhex.h"
#include "store/dictationhistory.h"
#include "store/launchatlogin.h"
#include "store/permissionsmanager.h"
#include "store/settingsstore.h"
#include "store/vocabularyfile.h"
#include "support/fakeservices.h"
#include "support/pulseserver.h"
#include "support/recordinglog.h"
#include "ui/overlay/overlaycontroller.h"
#include "ui/settings/appearancesectionmodel.h"
#include "ui/settings/dictationsectionmodel.h"
#include "ui/settings/historysectionmodel.h"
#include "ui/settings/modelsectionmodel.h"
#include "ui/settings/permissionssectionmodel.h"
#include "ui/settings/settingswindow.h"
#include "ui/settings/vocabularysectionmodel.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <mutex>

using namespace vesper;
using namespace vesper::test;

namespace {

// Upper bound in milliseconds for every wait on the window, the store or xdotool.
constexpr int kWait = 10000;

// A small generated file copied under real model names. The tests use it both as a loadable model
// and as a shipped one.
QString tinyModel()
{
    return QStringLiteral(VESPER_TEST_MODEL_DIR "/ggml-tiny-text.bin");
}

// Reports the microphone and input control as present with no problem, so the permission card does
// not depend on the host. Only these three answers are overridden.
class FixedProbe : public PermissionProbe
{
public:
    bool microphoneAvailable() override { return true; }
    bool inputControlAvailable() override { return true; }
    QString microphoneProblem() override { return {}; }
};

/// An application folder laid out like an installation: bin/ and, when
/// asked, share/vesper/models/ggml-small.bin (the tiny generated model).
class InstallLayout
{
public:
    // Creates bin/ in a temporary folder. When asked, it also copies the tiny model to
    // share/vesper/models/ggml-small.bin beside it. The provider is later given binDir(), and the
    // tests without this file see the small model as not shipped.
    explicit InstallLayout(bool withModel)
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("bin"));
        if (withModel) {
            QDir(m_dir.path()).mkpath(QStringLiteral("share/vesper/models"));
            QFile::copy(tinyModel(),
                        m_dir.filePath(QStringLiteral("share/vesper/models/ggml-small.bin")));
        }
    }
    QString binDir() const { return m_dir.filePath(QStringLiteral("bin")); }

private:
    // The temporary folder and everything copied into it are removed when the layout is destroyed,
    // so each open() starts from a fresh layout.
    QTemporaryDir m_dir;
};

class SettingsSectionsTest : public ::testing::Test
{
protected:
    // The settings store is shared across tests, so it is reset first and the downloaded-models
    // folder is emptied. The local HTTP server must listen before its "ok" address can be given to
    // the download manager.
    void SetUp() override
    {
        resetSettings();
        QDir(ModelDownloadManager::modelsDirectory()).removeRecursively();
        QDir().mkpath(ModelDownloadManager::modelsDirectory());
        // A failed ASSERT here stops the test before any download is tried against a server that
        // is not there.
        ASSERT_TRUE(server.listen());
        downloads.setBaseUrl(server.baseUrl(QStringLiteral("ok")));
        auto probe = std::make_unique<FixedProbe>();
        // Raw pointer kept to the probe; the PermissionsManager created next owns it.
        fixedProbe = probe.get();
        permissions = std::make_unique<PermissionsManager>(std::move(probe));
        machine = std::make_unique<AppStateMachine>(
            std::make_unique<FakeAudioCapture>(), std::make_unique<FakeTranscription>(),
            std::make_unique<FakeOutput>(), std::make_unique<FakeCleanup>());
        history = std::make_unique<DictationHistory>(historyDir.filePath(QStringLiteral("h.json")));
    }
    // The window is destroyed before the provider because the services it was built with hold
    // provider.get(). Settings are reset afterwards so the next test starts from the same values.
    void TearDown() override
    {
        window.reset();
        provider.reset();
        resetSettings();
    }
    // The values every test starts and ends with. Toggle tests rely on these, for example the
    // sounds and media switches starting off.
    static void resetSettings()
    {
        SettingsStore &s = SettingsStore::shared();
        s.setDictationMode(QStringLiteral("pushToTalk"));
        s.setLanguage(QStringLiteral("fr-FR"));
        s.setOutputMode(QStringLiteral("auto"));
        s.setWhisperModelId(QStringLiteral("small"));
        s.setBlobStyle(QStringLiteral("organic"));
        s.setBlobColor1(QStringLiteral("#7B2FBE"));
        s.setBlobColor2(QStringLiteral("#2F80ED"));
        s.setHotkey(HotkeyChord::defaultChord());
        s.setInputDevice({});
        s.setSoundsEnabled(false);
        s.setPauseMediaWhileDictating(false);
    }

    // Each call makes a new install layout and provider, then builds the window from the fixture's
    // services with this session's own back ends. It hooks the counters and shows the window, then
    // waits until X has exposed and activated it so real key and pointer events reach it.
    void open(bool withModel = true)
    {
        layout = std::make_unique<InstallLayout>(withModel);
        provider = std::make_unique<WhisperProvider>(layout->binDir());
        SettingsServices services{*machine,       *permissions,  downloads,
                                  provider.get(), history.get(), QStringLiteral("Alt + Super")};
        // This session's back ends: X11 on the test's own server.
        services.backends = chooseBackends(readSessionEnvironment());
        window = std::make_unique<SettingsWindow>(services);
        // What the application listens to: the store's changes, the card's recording.
        QObject::connect(&SettingsStore::shared(), &SettingsStore::dictationModeChanged,
                         window.get(), [this] { ++modeChanges; });
        QObject::connect(&SettingsStore::shared(), &SettingsStore::hotkeyChanged, window.get(),
                         [this](const HotkeyChord &c) { hotkeyChanges.push_back(c); });
        DictationSectionModel *card = window->dictation();
        // Each change appends the new recording flag. A full record of one chord therefore reads
        // {true, false}.
        QObject::connect(card, &DictationSectionModel::recordingChanged, window.get(),
                         [this, card] { recordings.push_back(card->recording()); });
        // A null root object means the QML failed to load; nothing after this could find an item.
        ASSERT_NE(window->rootObject(), nullptr) << "the QML view did not load";
        window->setPosition(0, 0);
        window->show();
        window->requestActivate();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return window->isExposed() && window->isActive(); }, kWait));
    }

    /// The first item named `name` in the visual tree under `under` (the
    /// whole view by default), visible ones only when asked.
    QQuickItem *item(const QString &name, QQuickItem *under = nullptr,
                     bool visibleOnly = false) const
    {
        // Breadth-first from under, or from the root object when under is null. It returns the
        // first item in that order with the object name, skipping hidden ones when visibleOnly is
        // set, or nullptr when none matches. Null entries in the queue are skipped.
        QList<QQuickItem *> queue{under ? under : window->rootObject()};
        while (!queue.isEmpty()) {
            QQuickItem *candidate = queue.takeFirst();
            if (!candidate)
                continue;
            if (candidate->objectName() == name && (!visibleOnly || candidate->isVisible()))
                return candidate;
            queue.append(candidate->childItems());
        }
        return nullptr;
    }
    // A null parent gives nullptr instead of searching the whole view. A missing row then fails at
    // click()'s check rather than hitting an item elsewhere.
    QQuickItem *visibleItem(const QString &name, QQuickItem *under) const
    {
        return under ? item(name, under, true) : nullptr;
    }

    /// Scrolls the column so `target` is in view.
    void scrollTo(QQuickItem *target)
    {
        // Puts the target 40 px below the top of the view, clamped to the scrollable range.
        // Example: target at y 1000 in content 1500 high with a 600 px view gives maxY 900.
        // contentY becomes clamp(960, 0, 900) = 900.
        QQuickItem *scroller = item(QStringLiteral("settingsScroller"));
        auto *content = scroller->property("contentItem").value<QQuickItem *>();
        const double top = target->mapToItem(content, QPointF(0, 0)).y();
        const double maxY =
            std::max(0.0, scroller->property("contentHeight").toDouble() - scroller->height());
        scroller->setProperty("contentY", std::clamp(top - 40, 0.0, maxY));
        // A short pause so the scene has moved before the target's coordinates are read for a
        // click.
        QTest::qWait(30);
    }

    /// A real click (XTest) at the centre of `target`, or at `local` inside it.
    void click(QQuickItem *target, std::optional<QPointF> local = std::nullopt)
    {
        ASSERT_NE(target, nullptr);
        scrollTo(target);
        // The point is mapped to the scene and then to screen coordinates, because xdotool moves
        // the real pointer on the X screen.
        const QPointF at =
            target->mapToScene(local.value_or(QPointF(target->width() / 2, target->height() / 2)));
        const QPoint global = window->mapToGlobal(at.toPoint());
        xdotool({QStringLiteral("mousemove"), QString::number(global.x()),
                 QString::number(global.y()), QStringLiteral("click"), QStringLiteral("1")});
    }
    // 40 ms between keys so each one reaches the window before the next.
    void keys(const QStringList &names)
    {
        xdotool(
            QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40")} +
            names);
    }
    // Runs xdotool and requires it to finish within kWait with exit code 0, showing its error
    // output otherwise. The pause after it gives the window time to receive the events.
    void xdotool(const QStringList &args)
    {
        QProcess p;
        p.start(QStringLiteral("xdotool"), args);
        ASSERT_TRUE(p.waitForFinished(kWait));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        QTest::qWait(60); // let the events reach the window
    }

    /// Picks entry `to` of a pop-up menu with the keyboard: the arrows move
    /// the highlight (wherever the open list puts it first) onto it.
    void pick(const char *picker, int to)
    {
        // The control is named after the picker with "Box" appended; its pop-up list is read from
        // the popup property.
        QQuickItem *box = item(QString::fromLatin1(picker) + QStringLiteral("Box"));
        QObject *list = box->property("popup").value<QObject *>();
        // The keys go to the list once it is open, to the closed box before.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !list->property("visible").toBool(); }, kWait));
        click(box);
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->property("opened").toBool(); }, kWait));
        // highlightedIndex is read afresh on each call because the open list may start the
        // highlight anywhere.
        const auto highlighted = [&] { return box->property("highlightedIndex").toInt(); };
        // The keys go to the window itself: under load the X server's focus
        // lagged behind the open list now and then and an arrow was lost.
        ASSERT_TRUE(box->hasActiveFocus()) << picker << " lost the focus when its list opened";
        // Each step presses Down or Up toward the target and waits for the highlight to move. At
        // most 20 steps are taken. Example: highlight 0 and target 2 means two Down presses.
        for (int step = 0; step < 20 && highlighted() != to; ++step) {
            const int before = highlighted();
            QTest::keyClick(box->window(), before < to ? Qt::Key_Down : Qt::Key_Up);
            ASSERT_TRUE(QTest::qWaitFor([&] { return highlighted() != before; }, kWait));
        }
        ASSERT_EQ(highlighted(), to);
        // Return picks the highlighted entry and closes the list.
        QTest::keyClick(box->window(), Qt::Key_Return);
    }

    // Looks up a model row in the card model by id. It returns an empty map for an unknown id, so
    // control() then gives an empty string.
    QVariantMap row(const QString &id) const
    {
        for (const QVariant &r : window->models()->rows()) {
            if (r.toMap().value(QStringLiteral("id")).toString() == id)
                return r.toMap();
        }
        return {};
    }
    QString control(const QString &id) const
    {
        return row(id).value(QStringLiteral("control")).toString();
    }
    // Each model row's item is named modelRow_ followed by the model id.
    QQuickItem *rowItem(const QString &id) const { return item(QStringLiteral("modelRow_") + id); }

    // Members are destroyed in reverse order, so even without TearDown the window goes before the
    // provider and the managers it refers to.
    QTemporaryDir historyDir;
    LocalHttpServer server;
    ModelDownloadManager downloads;
    FixedProbe *fixedProbe = nullptr;
    std::unique_ptr<PermissionsManager> permissions;
    std::unique_ptr<AppStateMachine> machine;
    std::unique_ptr<DictationHistory> history;
    std::unique_ptr<InstallLayout> layout;
    std::unique_ptr<WhisperProvider> provider;
    std::unique_ptr<SettingsWindow> window;
    // Filled by the connections made in open(); each test starts with fresh values because the
    // fixture is rebuilt per test.
    int modeChanges = 0;
    std::vector<HotkeyChord> hotkeyChanges;
    std::vector<bool> recordings;
};

} // namespace

// The hotkey label shows the text the window was given in its services, "Alt + Super".
TEST_F(SettingsSectionsTest, DictationPickersStoreTheirRawValuesAndTheTestButtonStartsAndStops)
{
    open();
    EXPECT_EQ(item(QStringLiteral("hotkeyLabel"))->property("text").toString(),
              QStringLiteral("Alt + Super"));

    // Entry 1 of the mode menu is stored as the raw value "toggle".
    pick("modePicker", 1);
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return SettingsStore::shared().dictationMode() == QLatin1String("toggle"); }, kWait));
    // Exactly one mode change reaches listeners for one pick.
    EXPECT_EQ(modeChanges, 1) << "the hotkey is registered again for the new mode";

    pick("languagePicker", 1);
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return SettingsStore::shared().language() == QLatin1String("en-US"); }, kWait));

    // Under "Sortie", which way the mode takes on this desktop and why.
    QQuickItem *outputNote = item(QStringLiteral("outputNote"));
    // In an X11 session with the mode on auto, the note names the path taken: clipboard, then
    // Ctrl+V through XTest.
    EXPECT_EQ(
        outputNote->property("text").toString(),
        QStringLiteral("Auto ici : presse-papier puis Ctrl+V par XTest (session X11 : XTest)"));
    pick("outputPicker", 1);
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return SettingsStore::shared().outputMode() == QLatin1String("pasteOnly"); }, kWait));
    EXPECT_EQ(SettingsStore::shared().outputModeEnum(), OutputMode::PasteOnly);
    // Entry 3 stores "type", and the note switches to key-by-key typing.
    pick("outputPicker", 3); // "Taper le texte"
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return SettingsStore::shared().outputMode() == QLatin1String("type"); }, kWait));
    EXPECT_EQ(SettingsStore::shared().outputModeEnum(), OutputMode::Type);
    EXPECT_EQ(outputNote->property("text").toString(),
              QStringLiteral("Frappe touche par touche par XTest (session X11 : XTest)"));

    // The button's text follows the state machine: "Stop" while listening and "Tester" again once
    // idle.
    QQuickItem *test = item(QStringLiteral("testButton"));
    EXPECT_EQ(test->property("text").toString(), QStringLiteral("Tester"));
    click(test);
    ASSERT_TRUE(QTest::qWaitFor([&] { return machine->state().isListening(); }, kWait));
    EXPECT_EQ(test->property("text").toString(), QStringLiteral("Stop"));
    click(test);
    ASSERT_TRUE(QTest::qWaitFor([&] { return machine->state().isIdle(); }, kWait));
    EXPECT_EQ(test->property("text").toString(), QStringLiteral("Tester"));
    // Starting and stopping a test dictation sends no further mode change.
    EXPECT_EQ(modeChanges, 1);

    // "Lancer au démarrage" writes the autostart entry, and removes it.
    QFile::remove(LaunchAtLogin::entryPath());
    // Each click toggles the autostart entry file: the first creates it, the second removes it.
    QQuickItem *launch = item(QStringLiteral("launchAtLoginSwitch"));
    click(launch);
    ASSERT_TRUE(QTest::qWaitFor([] { return QFile::exists(LaunchAtLogin::entryPath()); }, kWait));
    EXPECT_TRUE(launch->property("checked").toBool());
    click(launch);
    ASSERT_TRUE(QTest::qWaitFor([] { return !QFile::exists(LaunchAtLogin::entryPath()); }, kWait));

    // "Commandes vocales": on by default, stored as the user leaves it.
    QQuickItem *commands = item(QStringLiteral("spokenCommandsSwitch"));
    // Each click flips the stored setting; the second click restores the default.
    EXPECT_TRUE(commands->property("checked").toBool());
    click(commands);
    ASSERT_TRUE(QTest::qWaitFor([] { return !SettingsStore::shared().spokenCommands(); }, kWait));
    click(commands);
    ASSERT_TRUE(QTest::qWaitFor([] { return SettingsStore::shared().spokenCommands(); }, kWait));
}

// "Modifier" records the next chord pressed (real key events): an allowed one
// is stored and shown at once, a refused one leaves the hotkey as it was and
// says why.
TEST_F(SettingsSectionsTest, HotkeyRecorderAcceptsAndRefusesChords)
{
    // One chord to record: xdotool arguments (or "raw:" and an X key code), the chord stored
    // afterwards and its display text, and part of the refusal message.
    struct Case {
        QStringList keys; ///< xdotool commands
        const char *stored;
        const char *shown;
        const char *refusal; ///< part of the message; null when accepted
    };
    // Turns a space-separated command line into xdotool's argument list.
    const auto split = [](const char *text) { return QString::fromLatin1(text).split(' '); };
    // The cases run in order against one store. Each refused chord is checked against the chord
    // accepted before it, "ctrl+shift+f9" from the first case.
    const Case cases[] = {
        {split("keydown ctrl keydown shift key F9 keyup shift keyup ctrl"), "ctrl+shift+f9",
         "Ctrl + Maj + F9", nullptr},
        {split("key a"), "ctrl+shift+f9", "Ctrl + Maj + F9", "gênerait la saisie"},
        {split("key Escape"), "ctrl+shift+f9", "Ctrl + Maj + F9", "gênerait la saisie"},
        {split("key Control_L"), "ctrl+shift+f9", "Ctrl + Maj + F9", "Ctrl droit ou Alt droit"},
        // xdotool adds Control_L to Control_R: the key itself, by X key code.
        {{QStringLiteral("raw:105")}, "rightctrl", "Ctrl droit", nullptr},
        {split("keydown Shift_L keydown Super_L keyup Super_L keyup Shift_L"), "shift+super",
         "Maj + Super", nullptr},
    };
    open();
    QQuickItem *button = item(QStringLiteral("hotkeyModifyButton"));
    QQuickItem *shown = item(QStringLiteral("hotkeyChord"));
    QQuickItem *message = item(QStringLiteral("hotkeyMessage"));
    ASSERT_TRUE(button && shown && message);
    EXPECT_EQ(shown->property("text").toString(), QStringLiteral("Alt + Super"));
    std::size_t accepted = 0;
    for (const Case &c : cases) {
        const std::string name = c.keys.join(' ').toStdString();
        // Cleared per case so the waits below see exactly this recording's start and end.
        recordings.clear();
        click(button);
        ASSERT_TRUE(QTest::qWaitFor([&] { return recordings == std::vector<bool>{true}; }, kWait))
            << name;
        EXPECT_EQ(shown->property("text").toString(), QStringLiteral("Appuyez sur le raccourci…"));
        // The raw key code after "raw:" is pressed and released through XTest on a separate
        // display connection. XSync sends the events before the connection closes.
        if (c.keys.first().startsWith(QLatin1String("raw:"))) {
            Display *display = XOpenDisplay(nullptr);
            ASSERT_NE(display, nullptr);
            const auto code = c.keys.first().mid(4).toUInt();
            XTestFakeKeyEvent(display, code, True, CurrentTime);
            XTestFakeKeyEvent(display, code, False, CurrentTime);
            XSync(display, False);
            XCloseDisplay(display);
        } else {
            xdotool(c.keys);
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return recordings == std::vector<bool>{true, false};
            },
            kWait))
            << name;
        // After recording ends, the store, the chord shown on the card and the hotkey label all
        // show the same chord, whether it was accepted or kept.
        EXPECT_EQ(SettingsStore::shared().hotkey().toString(), QString::fromLatin1(c.stored))
            << name;
        EXPECT_EQ(shown->property("text").toString(), QString::fromUtf8(c.shown)) << name;
        EXPECT_EQ(item(QStringLiteral("hotkeyLabel"))->property("text").toString(),
                  QString::fromUtf8(c.shown))
            << name;
        const QString said = message->property("text").toString();
        // A refusal shows its reason and emits no hotkey change. An accepted chord leaves the
        // message empty and adds exactly one change, so with cases 1, 5 and 6 accepted the count
        // reaches 1, 2 and 3.
        if (c.refusal) {
            EXPECT_TRUE(said.contains(QString::fromUtf8(c.refusal)))
                << name << ": " << said.toStdString();
            EXPECT_TRUE(message->isVisible());
        } else {
            EXPECT_TRUE(said.isEmpty()) << name << ": " << said.toStdString();
            ++accepted;
            ASSERT_EQ(hotkeyChanges.size(), accepted) << name;
            EXPECT_EQ(hotkeyChanges.back().toString(), QString::fromLatin1(c.stored));
        }
    }
}

// The model rows follow the download manager's state: its progress, cancellation, failure, a model
// appearing on disk, its selection and its deletion.
TEST_F(SettingsSectionsTest, ModelRowsFollowDownloadsFailuresAndDeletion)
{
    open();
    // Fresh install: the shipped model is in use, the others can be fetched.
    EXPECT_EQ(control(QStringLiteral("small")), QStringLiteral("active"));
    EXPECT_TRUE(row(QStringLiteral("small")).value(QStringLiteral("embedded")).toBool());
    EXPECT_EQ(control(QStringLiteral("medium")), QStringLiteral("download"));
    EXPECT_EQ(control(QStringLiteral("large-v3")), QStringLiteral("download"));

    // A tap on a row whose model is missing does nothing.
    click(rowItem(QStringLiteral("medium")), QPointF(30, 10));
    QTest::qWait(200);
    EXPECT_FALSE(downloads.isDownloading());
    EXPECT_EQ(SettingsStore::shared().whisperModelId(), QStringLiteral("small"));

    // A download that stops one byte short reads 99%; the cross cancels it.
    server.setBodySize(1000);
    downloads.setBaseUrl(server.baseUrl(QStringLiteral("almost")));
    click(visibleItem(QStringLiteral("downloadButton"), rowItem(QStringLiteral("medium"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return downloads.downloadProgress() >= 0.999; }, kWait));
    EXPECT_EQ(control(QStringLiteral("medium")), QStringLiteral("progress"));
    // There is one download, but every row whose model is missing shows progress.
    EXPECT_EQ(control(QStringLiteral("large-v3")), QStringLiteral("progress"))
        << "every missing model's row follows the one download";
    const auto largeProgress = [&] {
        QQuickItem *text =
            visibleItem(QStringLiteral("progressText"), rowItem(QStringLiteral("large-v3")));
        return text ? text->property("text").toString() : QString();
    };
    (void)QTest::qWaitFor([&] { return largeProgress() == QStringLiteral("99%"); }, kWait);
    ASSERT_EQ(largeProgress(), QStringLiteral("99%"));
    // The cross on another row cancels the same single download, and the medium row returns to
    // "download".
    click(visibleItem(QStringLiteral("cancelButton"), rowItem(QStringLiteral("large-v3"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !downloads.isDownloading(); }, kWait));
    EXPECT_EQ(control(QStringLiteral("medium")), QStringLiteral("download"));

    // A failed download: the red line, and "Telecharger" again.
    downloads.setBaseUrl(server.baseUrl(QStringLiteral("404")));
    click(visibleItem(QStringLiteral("downloadButton"), rowItem(QStringLiteral("medium"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->models()->errorText().isEmpty(); }, kWait));
    EXPECT_TRUE(item(QStringLiteral("modelError"))->isVisible());
    EXPECT_EQ(control(QStringLiteral("medium")), QStringLiteral("download"));

    // A downloaded model in use, then deleted: the shipped one comes back.
    const auto large = *WhisperModelRegistry::model(QStringLiteral("large-v3"));
    ASSERT_TRUE(QFile::copy(tinyModel(), downloads.localPath(large)));
    Q_EMIT downloads.errorChanged(QString()); // the card reads the folder again
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return control(QStringLiteral("large-v3")) == QLatin1String("delete"); }, kWait));
    // A tap on a downloaded row selects that model. The wait covers both the provider's switch and
    // the card's loading marker.
    click(rowItem(QStringLiteral("large-v3")), QPointF(30, 10));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !provider->isSwitchingModel() && window->models()->loadingModelId().isEmpty();
        },
        kWait));
    EXPECT_EQ(SettingsStore::shared().whisperModelId(), QStringLiteral("large-v3"));
    EXPECT_TRUE(row(QStringLiteral("large-v3")).value(QStringLiteral("selected")).toBool());
    // The shipped model, not selected and with no download running, shows no control.
    EXPECT_EQ(control(QStringLiteral("small")), QStringLiteral("none"));

    // Deleting the model in use removes its file, puts the store back on the shipped model and
    // reloads it.
    click(visibleItem(QStringLiteral("deleteButton"), rowItem(QStringLiteral("large-v3"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(downloads.localPath(large)); }, kWait));
    EXPECT_EQ(SettingsStore::shared().whisperModelId(), QStringLiteral("small"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !provider->isSwitchingModel(); }, kWait));
    EXPECT_TRUE(provider->isLoaded());
    EXPECT_EQ(control(QStringLiteral("small")), QStringLiteral("active"));
    EXPECT_EQ(control(QStringLiteral("large-v3")), QStringLiteral("download"));
}

// A model that takes long to read (its loading thread is held here until the
// test lets it go): the window goes on answering, the row spins, and the
// model in use serves until the new one is ready.
TEST_F(SettingsSectionsTest, SlowModelLoadKeepsTheWindowResponsive)
{
    // The test holds a mutex that the provider's pre-load callback must take. The background load
    // therefore stops inside the callback until the test unlocks it.
    open();
    std::mutex gate;
    // Locked at construction, before any load can start.
    std::unique_lock held(gate);
    std::atomic<bool> loading{false};
    // Sets the flag and then blocks on the gate; the load proceeds only after held.unlock().
    provider->setBeforeBackgroundLoad([&] {
        loading = true;
        std::lock_guard wait(gate);
    });
    const auto medium = *WhisperModelRegistry::model(QStringLiteral("medium"));
    ASSERT_TRUE(QFile::copy(tinyModel(), downloads.localPath(medium)));
    Q_EMIT downloads.errorChanged(QString());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return control(QStringLiteral("medium")) == QLatin1String("delete"); }, kWait));

    click(rowItem(QStringLiteral("medium")), QPointF(30, 10));
    // Once the flag is set, the load is known to be held; the checks below see the switch in
    // progress.
    ASSERT_TRUE(QTest::qWaitFor([&] { return loading.load(); }, kWait));
    EXPECT_TRUE(provider->isSwitchingModel());
    EXPECT_TRUE(row(QStringLiteral("medium")).value(QStringLiteral("loading")).toBool());
    EXPECT_TRUE(visibleItem(QStringLiteral("loadingSpinner"), rowItem(QStringLiteral("medium"))));
    EXPECT_TRUE(provider->isLoaded()) << "the previous model still serves";

    // The load is held, yet the window answers clicks.
    click(item(QStringLiteral("historyToggle")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return item(QStringLiteral("historyEmpty"))->isVisible(); }, kWait));
    EXPECT_TRUE(provider->isSwitchingModel());

    // Releasing the gate lets the load finish; a real model read can take long, hence 60 s.
    held.unlock();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !provider->isSwitchingModel(); }, 60000));
    EXPECT_TRUE(window->models()->errorText().isEmpty())
        << qPrintable(window->models()->errorText());
    EXPECT_EQ(SettingsStore::shared().whisperModelId(), QStringLiteral("medium"));
    EXPECT_FALSE(row(QStringLiteral("medium")).value(QStringLiteral("loading")).toBool());
}

// 4096 bytes of 'x' at the medium model's path. The row treats it as downloaded (delete control),
// but loading it fails.
TEST_F(SettingsSectionsTest, FailedLoadKeepsTheModelInUseAndSaysSo)
{
    open();
    const auto medium = *WhisperModelRegistry::model(QStringLiteral("medium"));
    QFile junk(downloads.localPath(medium));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    Q_EMIT downloads.errorChanged(QString());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return control(QStringLiteral("medium")) == QLatin1String("delete"); }, kWait));
    click(rowItem(QStringLiteral("medium")), QPointF(30, 10));
    // The failure shows an error naming the model, while the store and the provider keep the
    // shipped model.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->models()->errorText().isEmpty(); }, kWait));
    EXPECT_TRUE(window->models()->errorText().contains(QStringLiteral("Medium")));
    EXPECT_EQ(SettingsStore::shared().whisperModelId(), QStringLiteral("small"))
        << "the model in use is still the shipped one";
    EXPECT_TRUE(provider->isLoaded());
}

TEST_F(SettingsSectionsTest, WithoutAnyModelTheShippedOneIsOfferedForDownload)
{
    // Without the shipped file nothing is loaded, and the small model's row offers a download and
    // is not embedded.
    open(/*withModel=*/false);
    EXPECT_FALSE(provider->isLoaded());
    EXPECT_EQ(control(QStringLiteral("small")), QStringLiteral("download"));
    EXPECT_FALSE(row(QStringLiteral("small")).value(QStringLiteral("embedded")).toBool());

    // Whatever is served is fetched into the models folder, then loaded.
    QFile model(tinyModel());
    ASSERT_TRUE(model.open(QIODevice::ReadOnly));
    // The server's body is made as large as the tiny model file.
    server.setBodySize(model.size());
    downloads.setBaseUrl(server.baseUrl(QStringLiteral("ok")));
    click(visibleItem(QStringLiteral("downloadButton"), rowItem(QStringLiteral("small"))));
    const auto small = *WhisperModelRegistry::model(QStringLiteral("small"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(downloads.localPath(small)); }, kWait));
    // The download is followed by an automatic switch to the small model, and the wait lets it
    // finish.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !provider->isSwitchingModel() && window->models()->loadingModelId().isEmpty();
        },
        kWait));
    EXPECT_EQ(SettingsStore::shared().whisperModelId(), QStringLiteral("small"));
    // The served bytes are not a model: the card says the load failed.
    EXPECT_FALSE(provider->isLoaded());
    EXPECT_FALSE(window->models()->errorText().isEmpty());
    EXPECT_EQ(control(QStringLiteral("small")), QStringLiteral("active"));
}

TEST_F(SettingsSectionsTest, HistoryCountClearUnfoldNewestRowsAndCopy)
{
    // 25 entries, more than the 20 the unfolded list shows.
    for (int i = 0; i < 25; ++i)
        history->add(QStringLiteral("brut %1").arg(i), QStringLiteral("Texte %1.").arg(i),
                     QStringLiteral("fr-FR"), 1.0);
    open();
    QQuickItem *count = item(QStringLiteral("historyCount"));
    EXPECT_EQ(count->property("text").toString(), QStringLiteral("25 dictee(s)"));
    EXPECT_FALSE(item(QStringLiteral("historyList"))->isVisible());

    click(item(QStringLiteral("historyToggle")));
    QQuickItem *list = item(QStringLiteral("historyList"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, kWait));
    // The list holds 20 rows and stays at most 200 px high.
    EXPECT_EQ(list->property("count").toInt(), 20);
    EXPECT_LE(list->height(), 200.0);
    // Row 0 is the last entry added, and its time reads "à l'instant" because it was just made.
    const QVariantMap newest = window->history()->rows().value(0).toMap();
    EXPECT_EQ(newest.value(QStringLiteral("text")).toString(), QStringLiteral("Texte 24."));
    EXPECT_EQ(newest.value(QStringLiteral("when")).toString(), QStringLiteral("à l'instant"));

    // A click on a row puts its cleaned text on the clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("avant"));
    auto *first = qobject_cast<QQuickItem *>(
        list->property("contentItem").value<QQuickItem *>()->childItems().value(0));
    ASSERT_NE(first, nullptr);
    // Clicks near the top of the list, on the newest row. The clipboard is preset to "avant" so a
    // change can be seen.
    click(list, QPointF(120, 8));
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return QGuiApplication::clipboard()->text() == QLatin1String("Texte 24."); }, kWait));
    // The card remembers which entry was copied by its id.
    EXPECT_EQ(window->history()->copiedId(), newest.value(QStringLiteral("id")).toString());

    // A dictation while the card shows comes first.
    history->add(QStringLiteral("x"), QStringLiteral("Nouveau."), QStringLiteral("fr-FR"), 1.0);
    EXPECT_EQ(count->property("text").toString(), QStringLiteral("26 dictee(s)"));

    // Clearing empties the history and hides the clear button. The empty-state text then shows.
    click(item(QStringLiteral("historyClear")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return history->entries().empty(); }, kWait));
    EXPECT_EQ(count->property("text").toString(), QStringLiteral("0 dictee(s)"));
    EXPECT_FALSE(item(QStringLiteral("historyClear"))->isVisible());
    EXPECT_TRUE(item(QStringLiteral("historyEmpty"))->isVisible());
}

namespace {

// An empty array when the file cannot be opened.
QByteArray vocabularyFileText()
{
    QFile file(VocabularyFile::defaultPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the folder if needed and replaces the whole file. The file is closed when it goes out of
// scope.
void writeVocabularyFile(const QByteArray &text)
{
    QDir().mkpath(QFileInfo(VocabularyFile::defaultPath()).absolutePath());
    QFile file(VocabularyFile::defaultPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

} // namespace

// The "VOCABULAIRE" card edits the vocabulary file with real clicks and
// keys: a malformed line is named and kept, an entry is added (Enter, or Tab
// to "Ajouter" and Space), edited and removed; the file's other lines stay.
// Import and export go through the same file; "Corriger…" on a history row
// makes a replacement from the word typed.
TEST_F(SettingsSectionsTest, VocabularyCardEditsTheFile)
{
    writeVocabularyFile("Kubernetes\n# mes mots\nbad, line\nchat gpt => ChatGPT\n");
    history->add(QStringLiteral("le cubernetes tourne"), QStringLiteral("Le cubernetes tourne."),
                 QStringLiteral("fr-FR"), 1.0);
    open();
    VocabularySectionModel *card = window->vocabulary();
    // Collects the modelData text of every vocabularyRow under the card, in breadth-first order.
    const auto rows = [this] {
        QStringList texts;
        QList<QQuickItem *> queue{item(QStringLiteral("vocabularySection"))};
        while (!queue.isEmpty()) {
            QQuickItem *candidate = queue.takeFirst();
            if (candidate->objectName() == QLatin1String("vocabularyRow"))
                texts.append(candidate->property("modelData").toString());
            queue.append(candidate->childItems());
        }
        return texts;
    };
    EXPECT_EQ(rows(),
              (QStringList{QStringLiteral("Kubernetes"), QStringLiteral("chat gpt => ChatGPT")}));
    QQuickItem *problem = item(QStringLiteral("vocabularyProblem"));
    ASSERT_NE(problem, nullptr);
    EXPECT_TRUE(problem->property("text").toString().startsWith(QStringLiteral("Ligne 3 : ")));

    // Typed and Enter.
    QQuickItem *input = item(QStringLiteral("vocabularyInput"));
    click(input);
    // One entry with two variants and a replacement, added with Enter as the fourth row counting
    // the malformed one. It shows as the third list row.
    xdotool({QStringLiteral("type"), QStringLiteral("vesper, vespere => Vesper")});
    keys({QStringLiteral("Return")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows().size() == 3; }, kWait));
    EXPECT_EQ(rows().back(), QStringLiteral("vesper, vespere => Vesper"));
    // A malformed entry is refused and said so; the file does not change.
    click(input);
    // A replacement with no variant is refused with a message, and the list keeps three rows.
    xdotool({QStringLiteral("type"), QStringLiteral("=> Rien")});
    keys({QStringLiteral("Return")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card->message().isEmpty(); }, kWait));
    EXPECT_EQ(rows().size(), 3);
    // Tab to "Ajouter", Space.
    keys({QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
    xdotool({QStringLiteral("type"), QStringLiteral("Dr Lefevre")});
    // Tab moves the focus from the field to "Ajouter", and Space presses it.
    keys({QStringLiteral("Tab"), QStringLiteral("space")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows().size() == 4; }, kWait));

    // "Modifier" on the first row, the new text, Enter.
    click(item(QStringLiteral("vocabularyEditButton")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return input->property("text").toString() == QLatin1String("Kubernetes"); }, kWait));
    keys({QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
    xdotool({QStringLiteral("type"), QStringLiteral("kube => Kubernetes")});
    keys({QStringLiteral("Return")});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return rows().value(0) == QLatin1String("kube => Kubernetes"); }, kWait));
    // "Supprimer" on the first row.
    click(item(QStringLiteral("vocabularyRemoveButton")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows().size() == 3; }, kWait));
    // After the edit and removal, the comment and malformed lines keep their place and the added
    // entries follow at the end.
    EXPECT_EQ(vocabularyFileText(), QByteArray("# mes mots\nbad, line\nchat gpt => ChatGPT\n"
                                               "vesper, vespere => Vesper\nDr Lefevre\n"));

    // Export, then import into an empty vocabulary.
    QTemporaryDir dir;
    // Export and import go to a temporary file. Between them, the vocabulary file is replaced by
    // one entry and reloaded so the import's effect is visible.
    const QUrl exported = QUrl::fromLocalFile(dir.filePath(QStringLiteral("mine.txt")));
    ASSERT_TRUE(card->exportFile(exported));
    writeVocabularyFile("Kubernetes\n");
    card->reload();
    ASSERT_TRUE(card->importFile(exported));
    EXPECT_EQ(
        rows(),
        (QStringList{QStringLiteral("Kubernetes"), QStringLiteral("chat gpt => ChatGPT"),
                     QStringLiteral("vesper, vespere => Vesper"), QStringLiteral("Dr Lefevre")}));
    EXPECT_TRUE(card->message().contains(QStringLiteral("Ligne 2 : ")));

    // "Corriger…" on the history row: the closest word becomes the variant.
    click(item(QStringLiteral("historyToggle")));
    QQuickItem *correct = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (correct = item(QStringLiteral("historyCorrect"), nullptr, true)); }, kWait));
    click(correct);
    QQuickItem *field = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (field = item(QStringLiteral("historyCorrection"), nullptr, true)); }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, kWait));
    // Typing the right word makes a replacement from the closest word of the row's text. Here
    // "cubernetes" becomes "cubernetes => Kubernetes" at the end of the file.
    xdotool({QStringLiteral("type"), QStringLiteral("Kubernetes")});
    keys({QStringLiteral("Return")});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return vocabularyFileText().endsWith("cubernetes => Kubernetes\n"); }, kWait));
}

TEST_F(SettingsSectionsTest, AppearanceStyleAndPresetReachTheStoreAndTheOverlay)
{
    open();
    // An idle state feeds an overlay controller built beside the window, so the store's appearance
    // can be checked where the overlay uses it.
    Observable<AppState> states{AppState::idle()};
    OverlayController overlay(states);

    // Each click stores the raw style value; the preset click stores both colours.
    click(item(QStringLiteral("styleSegment_ring")));
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return SettingsStore::shared().blobStyle() == QLatin1String("ring"); }, kWait));

    click(item(QStringLiteral("preset3")));
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return SettingsStore::shared().blobColor1() == QLatin1String("#00C853"); }, kWait));
    EXPECT_EQ(SettingsStore::shared().blobColor2(), QStringLiteral("#00BCD4"));

    // Listening makes the overlay show and read the stored colours and style.
    states.set(AppState::listening(0.5f)); // the overlay reads the appearance when it shows
    (void)QTest::qWaitFor([&] { return overlay.color1() == QColor(QStringLiteral("#00C853")); },
                          kWait);
    EXPECT_EQ(overlay.color1(), QColor(QStringLiteral("#00C853")));
    EXPECT_EQ(overlay.color2(), QColor(QStringLiteral("#00BCD4")));
    EXPECT_EQ(overlay.property("blobStyle").toString(), QStringLiteral("ring"));
    EXPECT_EQ(item(QStringLiteral("previewBlob"))->property("color1").value<QColor>(),
              QColor(QStringLiteral("#00C853")));

    // A swatch opens the colour dialog; what it picks is stored as #RRGGBB.
    click(visibleItem(QStringLiteral("swatch"), item(QStringLiteral("colourWell1"))));
    auto *dialog =
        item(QStringLiteral("colourWell1"))->findChild<QObject *>(QStringLiteral("colourDialog"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->property("visible").toBool(); }, kWait));
    EXPECT_EQ(dialog->property("selectedColor").value<QColor>(), QColor(QStringLiteral("#00C853")));
    QMetaObject::invokeMethod(dialog, "reject");
    // A colour with alpha 128 is stored as #FFFFFF: only the red, green and blue parts are kept.
    window->appearance()->setColor1(QColor(255, 255, 255, 128));
    EXPECT_EQ(SettingsStore::shared().blobColor1(), QStringLiteral("#FFFFFF"));
    EXPECT_TRUE(window->appearance()->isAnimating());
}

TEST_F(SettingsSectionsTest, PermissionDotsFollowTheSoundServer)
{
    // Needs the PulseAudio tools to run a private sound server; otherwise the test is skipped.
    if (!PulseServer::isAvailable())
        GTEST_SKIP() << "PulseAudio tools not installed";
    PulseServer pulse;
    ASSERT_TRUE(pulse.start()) << qPrintable(pulse.errorString());
    pulse.useInThisProcess();
    // The fixture's manager is replaced with one using this desktop's real probe before open(), so
    // the window shows the live sound server.
    permissions = std::make_unique<PermissionsManager>(makeDesktopPermissionProbe());
    open();
    QStringList launched;
    // The launcher only records the command and reports success; no program starts.
    window->permissionsSection()->setLauncher([&](const QStringList &command) {
        launched = command;
        return true;
    });
    // The coloured dot and state text inside the microphone row are found by name. Green means
    // reachable.
    QQuickItem *micDot = item(QStringLiteral("dot"), item(QStringLiteral("micDot")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->permissionsSection()->hasMic(); }, kWait));
    EXPECT_EQ(micDot->property("color").value<QColor>(), QColor(QStringLiteral("#34C759")));
    QQuickItem *micState = item(QStringLiteral("stateText"), item(QStringLiteral("micDot")));
    EXPECT_EQ(micState->property("text").toString(), QStringLiteral("Micro : joignable"));

    // The server is stopped, and PULSE_SERVER points this process at its old address. A fresh
    // check then finds no microphone.
    pulse.stop();
    ::setenv("PULSE_SERVER", qPrintable(pulse.serverAddress()), 1);
    permissions->checkAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->permissionsSection()->hasMic(); }, kWait));
    // Orange with "absent" once the microphone cannot be reached.
    EXPECT_EQ(micDot->property("color").value<QColor>(), QColor(QStringLiteral("#FF9500")));
    EXPECT_EQ(micState->property("text").toString(), QStringLiteral("Micro : absent"));
    // The other rows are what exists on X11: XTest and XInput2, not a speech permission.
    EXPECT_EQ(item(QStringLiteral("stateText"), item(QStringLiteral("keyboardDot")))
                  ->property("text")
                  .toString(),
              QStringLiteral("Collage : disponible"));
    EXPECT_EQ(item(QStringLiteral("stateText"), item(QStringLiteral("shortcutDot")))
                  ->property("text")
                  .toString(),
              QStringLiteral("Raccourci : actif"));
    // The settings link opens the installed sound settings command.
    QQuickItem *link = item(QStringLiteral("systemSettingsLink"));
    ASSERT_TRUE(link->isVisible());
    click(link);
    EXPECT_EQ(launched, PermissionsSectionModel::installedSoundSettings());
    ::unsetenv("PULSE_SERVER");
}

// "Micro" lists the sound server's microphones as they come and go, stores
// the chosen one's name, keeps a chosen one that is gone in view; "Sons" and
// the music switch store their settings.
TEST_F(SettingsSectionsTest, MicrophonePickerAndTheSoundAndMusicSwitches)
{
    if (!PulseServer::isAvailable())
        GTEST_SKIP() << "PulseAudio tools not installed";
    PulseServer pulse;
    ASSERT_TRUE(pulse.start()) << qPrintable(pulse.errorString());
    // The second virtual microphone exists before open(), so the first list already shows both
    // descriptions after the default.
    ASSERT_TRUE(pulse.addSecondMicrophone()) << qPrintable(pulse.errorString());
    pulse.useInThisProcess();
    open();
    DictationSectionModel *card = window->dictation();
    const QString byDefault = QStringLiteral("Par défaut (système)");
    const auto labels = [&] { return card->microphoneLabels(); };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return labels() == QStringList{byDefault, QStringLiteral("Micro-virtuel"),
                                           QStringLiteral("Micro-virtuel-2")};
        },
        kWait))
        << labels().join(QLatin1Char('|')).toStdString();
    QQuickItem *box = item(QStringLiteral("microphonePickerBox"));
    EXPECT_EQ(box->property("displayText").toString(), byDefault);

    // Entry 2 is the second microphone; its source name "vmic2" is stored, not its description.
    pick("microphonePicker", 2);
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return SettingsStore::shared().inputDevice() == QLatin1String("vmic2"); }, kWait));

    // With the source gone, the stored choice stays selected and is shown by name with "(absent)".
    ASSERT_TRUE(pulse.removeSecondMicrophone()) << qPrintable(pulse.errorString());
    const QStringList withoutIt{byDefault, QStringLiteral("Micro-virtuel"),
                                QStringLiteral("vmic2 (absent)")};
    ASSERT_TRUE(QTest::qWaitFor([&] { return labels() == withoutIt; }, kWait))
        << labels().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(box->property("displayText").toString(), QStringLiteral("vmic2 (absent)"));
    // When the source returns, its description replaces the absent label and it is still the
    // choice.
    ASSERT_TRUE(pulse.addSecondMicrophone()) << qPrintable(pulse.errorString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return labels().last() == QLatin1String("Micro-virtuel-2"); },
                                kWait));
    EXPECT_EQ(box->property("displayText").toString(), QStringLiteral("Micro-virtuel-2"));

    // Entry 0 is the system default, stored as an empty name.
    pick("microphonePicker", 0);
    ASSERT_TRUE(
        QTest::qWaitFor([] { return SettingsStore::shared().inputDevice().isEmpty(); }, kWait));

    // A switch's object name and the store getter that reflects it. Both start off after
    // resetSettings, so two clicks give true and then false.
    struct Switch {
        const char *name;
        bool (SettingsStore::*stored)() const;
    };
    for (const Switch &sw :
         {Switch{"soundsSwitch", &SettingsStore::soundsEnabled},
          Switch{"pauseMediaSwitch", &SettingsStore::pauseMediaWhileDictating}}) {
        SCOPED_TRACE(sw.name);
        for (const bool expected : {true, false}) {
            click(item(QString::fromLatin1(sw.name)));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return (SettingsStore::shared().*sw.stored)() == expected; }, kWait));
        }
    }
}

TEST_F(SettingsSectionsTest, ScreenshotsOfEveryCard)
{
    // Four history entries so the unfolded history has content in the images.
    for (int i = 0; i < 4; ++i)
        history->add(QStringLiteral("x"),
                     QStringLiteral("Bonjour à tous, ceci est la dictée %1.").arg(i),
                     QStringLiteral("fr-FR"), 2.0);
    open();
    click(item(QStringLiteral("historyToggle")));
    const QString dir = QStringLiteral(VESPER_BINARY_DIR "/settings-screenshots");
    QDir().mkpath(dir);
    // For each window size, the column is paged with 40 px of overlap and each page is saved as
    // settings-WxH-N.png. Example: content 1500 high in a 600 px view gives maxY 900, so pages at
    // y 0, 560 and 900, then the loop stops.
    for (const QSize size : {QSize(580, 720), QSize(560, 600)}) {
        window->resize(size);
        QTest::qWait(200);
        QQuickItem *scroller = item(QStringLiteral("settingsScroller"));
        const double maxY = scroller->property("contentHeight").toDouble() - scroller->height();
        int page = 0;
        for (double y = 0;; y += scroller->height() - 40) {
            scroller->setProperty("contentY", std::min(y, maxY));
            QTest::qWait(150);
            const QRect r = window->geometry();
            // Grabs the screen area under the window's geometry, including what is drawn on top of
            // it.
            const QImage image = QGuiApplication::primaryScreen()
                                     ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
                                     .toImage();
            EXPECT_TRUE(image.save(QStringLiteral("%1/settings-%2x%3-%4.png")
                                       .arg(dir)
                                       .arg(size.width())
                                       .arg(size.height())
                                       .arg(++page)));
            if (y >= maxY)
                break;
        }
    }
}

// The transcription server row: an address that would carry the dictations
// in the clear to another machine is refused with its reason in the card and
// the log, and nothing is stored; the row turns on only with an accepted
// address, by mouse or from the keyboard.
TEST_F(SettingsSectionsTest, ServerRowRefusesAddressesInTheClearAndTogglesFromTheKeyboard)
{
    // Starts from the local engine and no server address. RecordingLog captures the log lines
    // written during the test.
    SettingsStore &settings = SettingsStore::shared();
    settings.setSpeechEngine(QStringLiteral("local"));
    settings.setServerUrl(QString());
    RecordingLog log;
    open();
    QQuickItem *field = item(QStringLiteral("serverAddress"));
    QQuickItem *row = item(QStringLiteral("serverRow"));
    ASSERT_NE(field, nullptr);
    ASSERT_NE(row, nullptr);
    const auto errorShown = [&](const QString &text) {
        return QTest::qWaitFor(
            [&] {
                return item(QStringLiteral("serverErrorText"))->property("text").toString() == text;
            },
            kWait);
    };

    // With no address, turning the row on is refused: the error says the address is empty and the
    // engine stays local.
    click(row);
    EXPECT_TRUE(errorShown(QStringLiteral("Adresse du serveur vide")));
    EXPECT_EQ(settings.speechEngine(), QStringLiteral("local"));

    const QString refused =
        QStringLiteral("Adresse refusée : http en clair seulement vers cette machine (127.0.0.1, "
                       "localhost, ::1) — utilisez https:// pour 192.168.1.20");
    // A plain http address to another machine is refused. The reason is shown, logged with the
    // "ERREUR Serveur: " prefix, and no address is stored.
    click(field);
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
             QStringLiteral("http://192.168.1.20:8080")});
    keys({QStringLiteral("Return")});
    EXPECT_TRUE(errorShown(refused));
    EXPECT_TRUE(log.contains(QStringLiteral("ERREUR Serveur: ") + refused));
    EXPECT_EQ(settings.serverUrl(), QString());

    // Ctrl+A selects the refused address so the typing replaces it.
    keys({QStringLiteral("ctrl+a")});
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
             QStringLiteral("http://127.0.0.1:8080")});
    keys({QStringLiteral("Return")});
    // A plain http address to this machine is stored, and the error line hides.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return settings.serverUrl() == QStringLiteral("http://127.0.0.1:8080"); }, kWait));
    EXPECT_FALSE(item(QStringLiteral("serverError"))->isVisible());

    // With the focus on the row, each Space toggles the engine: first to the server, then back to
    // local.
    row->forceActiveFocus();
    keys({QStringLiteral("space")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return settings.speechEngine() == QStringLiteral("server"); },
                                kWait));
    keys({QStringLiteral("space")});
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return settings.speechEngine() == QStringLiteral("local"); }, kWait));
    // The address is cleared for the tests after this one; resetSettings does not reset it.
    settings.setServerUrl(QString());
}
