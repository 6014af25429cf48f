// The update card in the settings window, driven by clicks, over a real
// updater talking to a local HTTPS server: each state shows its texts and the
// one action that fits it.
#include "core/appstatemachine.h"
#include "desktop/desktoppermissionprobe.h"
#include "localhttpsserver.h"
#include "models/modeldownloadmanager.h"
#include "store/launchatlogin.h"
#include "store/permissionsmanager.h"
#include "support/fakeservices.h"
#include "support/testenv.h"
#include "ui/settings/settingswindow.h"
#include "update/updateservice.h"
#include "update/versionmanifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace vesper;
using namespace vesper::test;

namespace {

struct FolderHost : UpdateHost {
    explicit FolderHost(QString dir)
        : m_dir(std::move(dir))
    {
    }
    QString applicationDir() const override { return m_dir; }
    qint64 processId() const override { return 0; }
    bool startDetached(const QString &, const QStringList &) override { return false; }
    void quit() override {}
    QString m_dir;
};

class UpdateSectionTest : public ::testing::Test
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
        ASSERT_TRUE(server.listen());
        QDir().mkpath(folder.path() + QStringLiteral("/app/bin"));
        UpdateConfig config;
        config.manifestUrl = server.url(QStringLiteral("/versions"));
        config.tempDir = folder.path() + QStringLiteral("/tmp");
        updates = std::make_unique<UpdateService>(
            config, std::make_unique<FolderHost>(folder.path() + QStringLiteral("/app")));
        SettingsServices services{machine, permissions, downloads, nullptr, nullptr, {}};
        services.updateService = updates.get();
        services.launchAtLogin = &launch;
        window = std::make_unique<SettingsWindow>(services);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void publish(const QString &notes, const QByteArray &archive = QByteArray(64 * 1024, 'u'))
    {
        server.serve(QStringLiteral("/release.tar.gz"), archive, LocalHttpsServer::Mode::Hold);
        AppVersionInfo info;
        info.version = QStringLiteral("99.1.0");
        info.date = QStringLiteral("d");
        info.minOS = QStringLiteral("m");
        info.dmgURL = server.url(QStringLiteral("/release.tar.gz")).toString();
        info.dmgSizeBytes = 5 * 1000 * 1000;
        info.sha256 = QString::fromLatin1(
            QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex());
        info.releaseNotes = notes;
        server.serve(QStringLiteral("/versions"), VersionManifest{info.version, {info}}.encode());
    }

    QQuickItem *item(const char *name) const
    {
        return window->rootObject()->findChild<QQuickItem *>(QString::fromLatin1(name));
    }
    QString text(const char *name) const
    {
        QQuickItem *i = item(name);
        return i ? i->property("text").toString() : QString();
    }
    bool shows(const char *name) const
    {
        QQuickItem *i = item(name);
        return i && i->isVisible();
    }
    /// A real click in the middle of `name`, brought into view first.
    void click(const char *name)
    {
        window->showUpdateCard();
        QQuickItem *i = item(name);
        ASSERT_TRUE(i && i->isVisible()) << name;
        const QPointF centre = i->mapToScene(QPointF(i->width() / 2, i->height() / 2));
        ASSERT_TRUE(QRectF(QPointF(), window->size()).contains(centre)) << name;
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
    }
    bool waitFor(UpdateState::Kind kind)
    {
        return QTest::qWaitFor([&] { return updates->state().kind == kind; }, 20000);
    }

    static inline QTemporaryDir *certFolder = nullptr;
    static inline TestCertificate *certificate = nullptr;
    QTemporaryDir folder{testHome() + QStringLiteral("/section-XXXXXX")};
    LocalHttpsServer server{*certificate};
    AppStateMachine machine{std::make_unique<FakeAudioCapture>(),
                            std::make_unique<FakeTranscription>(), std::make_unique<FakeOutput>(),
                            std::make_unique<FakeCleanup>()};
    PermissionsManager permissions{makeDesktopPermissionProbe()};
    ModelDownloadManager downloads;
    LaunchAtLogin launch{QStringLiteral("/nonexistent/vesper")};
    std::unique_ptr<UpdateService> updates;
    std::unique_ptr<SettingsWindow> window;
};

TEST_F(UpdateSectionTest, CheckOfferDownloadCancel)
{
    EXPECT_TRUE(shows("updateIdle"));
    EXPECT_TRUE(shows("updateCheckButton"));
    publish(QStringLiteral("Première ligne\nDeuxième\nTroisième\nQuatrième"));

    click("updateCheckButton");
    ASSERT_TRUE(waitFor(UpdateState::Kind::UpdateAvailable));
    EXPECT_TRUE(shows("updateAvailable"));
    EXPECT_FALSE(shows("updateIdle"));
    EXPECT_EQ(text("updateAvailableVersion"), QStringLiteral("v99.1.0 disponible"));
    EXPECT_TRUE(text("updateAvailableSize").startsWith(QLatin1Char('(')));
    EXPECT_TRUE(shows("updateNotes"));
    EXPECT_EQ(item("updateNotes")->property("maximumLineCount").toInt(), 3);
    const UpdateState offer = updates->state();

    // The server holds back the second half: the card shows 50 %.
    click("updateDownloadButton");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return text("updateProgressText") == QStringLiteral("50%"); }, 20000))
        << qPrintable(text("updateProgressText"));
    EXPECT_TRUE(shows("updateDownloading"));

    click("updateCancelButton");
    EXPECT_EQ(updates->state(), offer);
    EXPECT_TRUE(shows("updateAvailable"));
    EXPECT_EQ(text("updateAvailableVersion"), QStringLiteral("v99.1.0 disponible"));
}

TEST_F(UpdateSectionTest, EmptyNotesShowNoNotesLineAndReadyOffersTheInstall)
{
    const QByteArray archive(1024, 'r');
    publish(QString(), archive);
    server.serve(QStringLiteral("/release.tar.gz"), archive); // whole at once
    click("updateCheckButton");
    ASSERT_TRUE(waitFor(UpdateState::Kind::UpdateAvailable));
    EXPECT_FALSE(shows("updateNotes"));
    click("updateDownloadButton");
    ASSERT_TRUE(waitFor(UpdateState::Kind::ReadyToInstall));
    EXPECT_TRUE(shows("updateReady"));
    EXPECT_TRUE(shows("updateInstallButton"));
}

TEST_F(UpdateSectionTest, EveryErrorOffersAFreshCheck)
{
    // Nothing served at /versions: an error page, hence an error state.
    click("updateCheckButton");
    ASSERT_TRUE(waitFor(UpdateState::Kind::Error));
    EXPECT_TRUE(shows("updateError"));
    EXPECT_EQ(text("updateErrorText"), QStringLiteral("Format de réponse invalide"));

    server.serve(QStringLiteral("/versions"),
                 VersionManifest{UpdateService::currentVersion(), {}}.encode());
    click("updateRetryButton");
    ASSERT_TRUE(waitFor(UpdateState::Kind::UpToDate));
    EXPECT_EQ(text("updateUpToDateText"),
              QStringLiteral("Vesper est a jour (v%1)").arg(UpdateService::currentVersion()));
    EXPECT_TRUE(shows("updateRecheckButton"));
}

TEST_F(UpdateSectionTest, PackageInstallSaysItsPackageManagerUpdatesIt)
{
    EXPECT_FALSE(shows("updatePackageManaged"));

    // The same card over an install holding the Debian package's marker.
    const QString app = folder.path() + QStringLiteral("/packaged");
    QDir().mkpath(app + QStringLiteral("/share/vesper"));
    QFile marker(app + QLatin1Char('/') + QLatin1String(kPackageMarkerPath));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    window.reset();
    UpdateConfig config = updates->config();
    updates = std::make_unique<UpdateService>(config, std::make_unique<FolderHost>(app));
    SettingsServices services{machine, permissions, downloads, nullptr, nullptr, {}};
    services.updateService = updates.get();
    services.launchAtLogin = &launch;
    window = std::make_unique<SettingsWindow>(services);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->showUpdateCard();

    EXPECT_TRUE(shows("updatePackageManaged"));
    EXPECT_EQ(text("updatePackageManagedText"),
              QStringLiteral("Mises à jour : gestionnaire de paquets"));
    EXPECT_FALSE(shows("updateIdle"));
    EXPECT_FALSE(shows("updateCheckButton"));
}

} // namespace
