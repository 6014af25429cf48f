// The self-update for real: `make dist`'s archive of this build, served over
// HTTPS on 127.0.0.1 with a manifest announcing a higher version; the
// application installed into a prefix whose path holds a space, a quote and a
// dollar sign, driven through its update card with real clicks. The old
// process ends, the installation is replaced, the new version runs from it,
// and nothing is left behind. Also: release signatures made by `make dist`.
#include "../app/trayhost.h"
#include "app/singleinstance.h"
#include "archivebuilder.h"
#include "core/appstatemachine.h"
#include "desktop/desktoppermissionprobe.h"
#include "hotkey/hotkeymanager.h"
#include "localhttpsserver.h"
#include "models/modeldownloadmanager.h"
#include "store/launchatlogin.h"
#include "store/permissionsmanager.h"
#include "store/settingsstore.h"
#include "support/fakeservices.h"
#include "support/testenv.h"
#include "ui/settings/settingswindow.h"
#include "update/updateservice.h"
#include "update/versionmanifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace vesper;
using namespace vesper::test;

namespace {

constexpr char kNewVersion[] = "99.0.0";
const QString kLaunched = QStringLiteral("AppDelegate: Démarrage terminé");

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QString sha256(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

/// Runs a command; its standard output, or nothing when it failed.
std::optional<QByteArray>
run(const QString &program, const QStringList &args,
    const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
    QByteArray *errors = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (errors)
            *errors = p.readAllStandardError();
        return std::nullopt;
    }
    if (errors)
        *errors = p.readAllStandardError();
    return p.readAllStandardOutput();
}

/// The processes whose executable is `binary`.
QList<pid_t> processesRunning(const QString &binary)
{
    QList<pid_t> found;
    const QString wanted = QFileInfo(binary).canonicalFilePath();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).symLinkTarget();
        if (!wanted.isEmpty() && exe == wanted)
            found.append(pid);
    }
    return found;
}

class UpdateEndToEnd : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        certFolder = new QTemporaryDir;
        certificate = new TestCertificate(TestCertificate::create(certFolder->path()));
        ASSERT_TRUE(certificate->isValid());
        certificate->trustInThisProcess();
    }
    static void TearDownTestSuite()
    {
        delete certificate;
        delete certFolder;
    }

    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(server.listen());
    }

    void TearDown() override
    {
        if (app && app->state() != QProcess::NotRunning) {
            app->kill();
            app->waitForFinished(5000);
        }
        for (pid_t pid : processesRunning(prefix() + QStringLiteral("/bin/vesper")))
            ::kill(pid, SIGKILL);
    }

    QString prefix() const { return root.path() + QStringLiteral("/it's a \"$HOME\" pre fix"); }
    QString home() const { return root.path() + QStringLiteral("/home"); }
    QString tmp() const { return root.path() + QStringLiteral("/tmp"); }
    QString updateDir() const
    {
        return tmp() + QStringLiteral("/vesper-update-%1").arg(::getuid());
    }

    /// `make dist` of this build: the archive's path and the manifest entry it printed.
    std::pair<QString, QJsonObject> makeDist(const QProcessEnvironment &env)
    {
        QByteArray errors;
        const auto out = run(QStringLiteral("bash"),
                             {QStringLiteral(VESPER_SOURCE_DIR "/scripts/dist.sh"),
                              QStringLiteral(VESPER_BINARY_DIR)},
                             env, &errors);
        EXPECT_TRUE(out) << errors.constData();
        const QString path =
            QString::fromUtf8(errors).section(QStringLiteral("dist: "), 1).trimmed();
        const QJsonObject entry = QJsonDocument::fromJson(out.value_or(QByteArray())).object();
        return {path, entry};
    }

    QProcessEnvironment appEnvironment() const
    {
        QProcessEnvironment env = vesperEnvironment(home());
        QDir().mkpath(tmp());
        env.insert(QStringLiteral("TMPDIR"), tmp());
        env.insert(QStringLiteral("VESPER_UPDATE_MANIFEST_URL"),
                   server.url(QStringLiteral("/versions")).toString());
        env.insert(QStringLiteral("VESPER_UPDATE_CA_FILE"), certificate->certificateFile);
        return env;
    }

    /// Reads what the application printed so far.
    QString output()
    {
        if (app)
            appOutput += QString::fromUtf8(app->readAllStandardOutput());
        return appOutput;
    }

    static inline QTemporaryDir *certFolder = nullptr;
    static inline TestCertificate *certificate = nullptr;
    QTemporaryDir root{testHome() + QStringLiteral("/e2e-XXXXXX")};
    LocalHttpsServer server{*certificate};
    std::unique_ptr<QProcess> app;
    QString appOutput;
};

/// The settings window of the test's own, built from the same code in the same
/// state as the application's: where its items are is where they are there.
class ReplicaWindow
{
public:
    explicit ReplicaWindow(const QUrl &manifest, const QString &folder)
        : machine(std::make_unique<FakeAudioCapture>(), std::make_unique<FakeTranscription>(),
                  std::make_unique<FakeOutput>(), std::make_unique<FakeCleanup>())
    {
        QDir().mkpath(folder + QStringLiteral("/app/bin"));
        UpdateConfig config;
        config.manifestUrl = manifest;
        config.tempDir = folder + QStringLiteral("/tmp");
        updates = std::make_unique<UpdateService>(
            config, std::make_unique<Host>(folder + QStringLiteral("/app")));
        SettingsServices services{machine, permissions, downloads,
                                  nullptr, nullptr,     HotkeyManager::chordName()};
        services.updateService = updates.get();
        services.launchAtLogin = &launch;
        SettingsStore::shared().setFirstRunDismissed(true); // as the application's
        window = std::make_unique<SettingsWindow>(services);
    }

    /// Where `name`'s centre is, relative to the window, once laid out.
    QPoint centreOf(const char *name)
    {
        window->show();
        QQuickItem *item = nullptr;
        QPoint centre;
        waitUntil([&] {
            item = window->rootObject()->findChild<QQuickItem *>(QString::fromLatin1(name));
            if (!window->isExposed() || !item || !item->isVisible() || item->width() <= 0)
                return false;
            if (!scrolled) { // once, as the application did for "show update"
                window->showUpdateCard();
                scrolled = true;
                QCoreApplication::processEvents();
            }
            centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
            return true;
        });
        window->hide();
        return centre;
    }

    struct Host : UpdateHost {
        explicit Host(QString dir)
            : m_dir(std::move(dir))
        {
        }
        QString applicationDir() const override { return m_dir; }
        qint64 processId() const override { return 0; }
        bool startDetached(const QString &, const QStringList &) override { return false; }
        void quit() override {}
        QString m_dir;
    };

    AppStateMachine machine;
    PermissionsManager permissions{makeDesktopPermissionProbe()};
    ModelDownloadManager downloads;
    LaunchAtLogin launch{QStringLiteral("/nonexistent/vesper")};
    std::unique_ptr<UpdateService> updates;
    std::unique_ptr<SettingsWindow> window;
    bool scrolled = false;
};

TEST_F(UpdateEndToEnd, TheUpdateCardReplacesTheInstallationAndStartsTheNewVersion)
{
    // The installation.
    QByteArray errors;
    ASSERT_TRUE(run(QStringLiteral("cmake"),
                    {QStringLiteral("--install"), QStringLiteral(VESPER_BINARY_DIR),
                     QStringLiteral("--prefix"), prefix(), QStringLiteral("--component"),
                     QStringLiteral("Unspecified")},
                    QProcessEnvironment::systemEnvironment(), &errors))
        << errors.constData();
    const QString binary = prefix() + QStringLiteral("/bin/vesper");
    ASSERT_TRUE(QFileInfo(binary).isExecutable());

    // The release: make dist's archive with a marker added, and its manifest.
    auto [distPath, entry] = makeDist(QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(QFileInfo::exists(distPath)) << qPrintable(distPath);
    const QByteArray dist = readFile(distPath);
    EXPECT_EQ(entry.value(QStringLiteral("sha256")).toString(), sha256(dist));
    EXPECT_EQ(entry.value(QStringLiteral("dmgSizeBytes")).toInteger(), dist.size());
    EXPECT_EQ(entry.value(QStringLiteral("version")).toString(), UpdateService::currentVersion());
    EXPECT_TRUE(QFileInfo(distPath).fileName().startsWith(
        QStringLiteral("vesper-%1-linux-").arg(UpdateService::currentVersion())));

    const QString tree = root.path() + QStringLiteral("/release");
    QDir().mkpath(tree);
    ASSERT_TRUE(
        run(QStringLiteral("tar"), {QStringLiteral("-xzf"), distPath, QStringLiteral("-C"), tree}));
    ASSERT_TRUE(writeFile(tree + QStringLiteral("/share/vesper/marker"), kNewVersion));
    const QString releasePath = root.path() + QStringLiteral("/vesper-99.tar.gz");
    ASSERT_TRUE(run(QStringLiteral("tar"), {QStringLiteral("-C"), tree, QStringLiteral("-czf"),
                                            releasePath, QStringLiteral(".")}));
    const QByteArray release = readFile(releasePath);
    server.serve(QStringLiteral("/vesper-99.tar.gz"), release);
    entry[QStringLiteral("version")] = QString::fromLatin1(kNewVersion);
    entry[QStringLiteral("dmgURL")] = server.url(QStringLiteral("/vesper-99.tar.gz")).toString();
    entry[QStringLiteral("dmgSizeBytes")] = static_cast<double>(release.size());
    entry[QStringLiteral("sha256")] = sha256(release);
    entry[QStringLiteral("releaseNotes")] = QStringLiteral("Version de test");
    server.serve(
        QStringLiteral("/versions"),
        QJsonDocument(QJsonObject{{QStringLiteral("latest"), QString::fromLatin1(kNewVersion)},
                                  {QStringLiteral("versions"), QJsonArray{entry}}})
            .toJson());

    // The installed application, and its settings window through a second start.
    const QProcessEnvironment env = appEnvironment();
    app = spawnChild(binary, {}, env);
    ASSERT_TRUE(app->waitForStarted(10000));
    ASSERT_TRUE(waitUntil(
        [&] { return output().contains(kLaunched) || app->state() == QProcess::NotRunning; },
        60000))
        << qPrintable(output());
    ASSERT_TRUE(run(binary, {}, env));
    QRect settings;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const XWindow &w : windowsOfClass(QStringLiteral("Vesper")))
                if (w.geometry.size() == QSize(SettingsWindow::kWidth, SettingsWindow::kHeight) &&
                    isViewable(w.id)) {
                    settings = w.geometry;
                    return true;
                }
            return false;
        },
        20000));
    // The update card into view, over the command socket.
    EXPECT_EQ(SingleInstance(home() + QStringLiteral("/run")).send(QStringLiteral("show update")),
              std::nullopt);

    ReplicaWindow replica(server.url(QStringLiteral("/versions")),
                          root.path() + QStringLiteral("/replica"));
    const auto click = [&](const char *name) {
        const QPoint at = replica.centreOf(name);
        EXPECT_FALSE(at.isNull()) << name;
        EXPECT_TRUE(QRect(QPoint(), settings.size()).contains(at)) << name << " is out of sight";
        EXPECT_TRUE(clickAt(settings.topLeft() + at)) << name;
    };

    // "Verifier les mises a jour". The window may show before its content is
    // ready for input: click again until the check starts.
    for (int attempt = 0; attempt < 5; ++attempt) {
        click("updateCheckButton");
        if (waitUntil(
                [&] {
                    return output().contains(
                        QStringLiteral("Update: Vérification des mises à jour..."));
                },
                3000))
            break;
    }
    ASSERT_TRUE(waitUntil(
        [&] { return output().contains(QStringLiteral("Update: v99.0.0 disponible !")); }, 30000))
        << qPrintable(output());
    replica.updates->checkForUpdates(true);
    ASSERT_TRUE(waitUntil(
        [&] { return replica.updates->state().kind == UpdateState::Kind::UpdateAvailable; },
        30000));

    // "Telecharger".
    click("updateDownloadButton");
    ASSERT_TRUE(waitUntil(
        [&] { return output().contains(QStringLiteral("Update: Prêt à installer")); }, 60000))
        << qPrintable(output());
    EXPECT_TRUE(output().contains(QStringLiteral("Update: SHA256 OK ✓")));
    replica.updates->downloadUpdate();
    ASSERT_TRUE(waitUntil(
        [&] { return replica.updates->state().kind == UpdateState::Kind::ReadyToInstall; }, 60000));

    // "Installer et relancer": the old process ends...
    click("updateInstallButton");
    ASSERT_TRUE(waitUntil([&] { return app->state() == QProcess::NotRunning; }, 60000))
        << qPrintable(output());
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
    EXPECT_TRUE(output().contains(QStringLiteral("Update: Lancement du helper d'installation")));

    // ...the installation is replaced and the new version runs from it...
    ASSERT_TRUE(waitUntil(
        [&] { return readFile(prefix() + QStringLiteral("/share/vesper/marker")) == kNewVersion; },
        60000));
    ASSERT_TRUE(waitUntil([&] { return !processesRunning(binary).isEmpty(); }, 60000));
    const QString log = home() + QStringLiteral("/Desktop/vesper.log");
    EXPECT_TRUE(waitUntil([&] { return readFile(log).contains(kLaunched.toUtf8()); }, 60000))
        << readFile(log).constData();

    // ...and nothing is left behind.
    EXPECT_TRUE(waitUntil(
        [&] { return !QFileInfo::exists(updateDir() + QStringLiteral("/vesper-update.sh")); },
        30000));
    EXPECT_FALSE(QFileInfo::exists(prefix() + QStringLiteral("/.vesper-update-old")));
    EXPECT_FALSE(QFileInfo::exists(updateDir() + QStringLiteral("/Vesper-staging")));
    EXPECT_FALSE(QFileInfo::exists(updateDir() + QStringLiteral("/Vesper-update.tar.gz")));
}

TEST_F(UpdateEndToEnd, ReleaseSignedByMakeDistVerifiesAndAChangedByteDoesNot)
{
    // A signing key as a publisher would make it, and its raw public half.
    const QString key = root.path() + QStringLiteral("/release-key.pem");
    ASSERT_TRUE(
        run(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                        QStringLiteral("ed25519"), QStringLiteral("-out"), key}));
    const auto der =
        run(QStringLiteral("openssl"),
            {QStringLiteral("pkey"), QStringLiteral("-in"), key, QStringLiteral("-pubout"),
             QStringLiteral("-outform"), QStringLiteral("DER")});
    ASSERT_TRUE(der && der->size() >= 32);
    const QByteArray publicKey = der->right(32);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SIGNING_KEY"), key);
    auto [distPath, entry] = makeDist(env);
    ASSERT_TRUE(entry.contains(QStringLiteral("signature")));
    const QByteArray archive = readFile(distPath);
    QByteArray changed = archive;
    changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x01);

    struct Case {
        const char *name;
        QByteArray body;
        UpdateState expected;
    };
    const QList<Case> cases{
        {"as signed", archive, UpdateState::readyToInstall()},
        {"one byte changed", changed,
         UpdateState::error(QStringLiteral("Signature de la mise à jour invalide"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir().mkpath(root.path() + QStringLiteral("/app/bin"));
        UpdateConfig config;
        config.manifestUrl = server.url(QStringLiteral("/versions"));
        config.releasePublicKey = publicKey;
        config.tempDir = root.path() + QStringLiteral("/tmp");
        UpdateService service(
            config, std::make_unique<ReplicaWindow::Host>(root.path() + QStringLiteral("/app")));

        server.serve(QStringLiteral("/release.tar.gz"), c.body);
        QJsonObject e = entry;
        e[QStringLiteral("version")] = QString::fromLatin1(kNewVersion);
        e[QStringLiteral("dmgURL")] = server.url(QStringLiteral("/release.tar.gz")).toString();
        e[QStringLiteral("sha256")] = sha256(c.body); // the checksum alone would not notice
        server.serve(
            QStringLiteral("/versions"),
            QJsonDocument(QJsonObject{{QStringLiteral("latest"), QString::fromLatin1(kNewVersion)},
                                      {QStringLiteral("versions"), QJsonArray{e}}})
                .toJson());
        service.checkForUpdates(true);
        ASSERT_TRUE(waitUntil(
            [&] { return service.state().kind == UpdateState::Kind::UpdateAvailable; }, 30000))
            << qPrintable(service.state().debugText());
        service.downloadUpdate();
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto k = service.state().kind;
                return k == UpdateState::Kind::ReadyToInstall || k == UpdateState::Kind::Error;
            },
            60000));
        EXPECT_EQ(service.state(), c.expected) << qPrintable(service.state().debugText());
        service.cancelDownload();
    }
}

} // namespace
