// The updater against a local HTTPS server: every outcome of the manifest
// check, the download, its verification and the preparation of the install.
#include "archivebuilder.h"
#include "localhttpsserver.h"
#include "store/settingsstore.h"
#include "support/testenv.h"
#include "update/installscript.h"
#include "update/updateservice.h"
#include "update/versionmanifest.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <sodium.h>

using namespace vesper;
using namespace vesper::test;

namespace {

constexpr char kNewVersion[] = "99.1.0";

/// Installs into a folder of the test's and records the hand-over.
class RecordingHost : public UpdateHost
{
public:
    explicit RecordingHost(QString app)
        : m_app(std::move(app))
    {
    }
    QString applicationDir() const override { return m_app; }
    qint64 processId() const override { return 4242; }
    bool startDetached(const QString &program, const QStringList &arguments) override
    {
        started.append(program);
        startedArguments = arguments;
        return true;
    }
    void quit() override { ++quits; }

    QStringList started;
    QStringList startedArguments;
    int quits = 0;

private:
    QString m_app;
};

QString sha256(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

class UpdateServiceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_GE(sodium_init(), 0);
        certFolder = new QTemporaryDir;
        certificate = new TestCertificate(TestCertificate::create(certFolder->path()));
        ASSERT_TRUE(certificate->isValid()) << "openssl could not make a certificate";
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
        QDir().mkpath(app());
        QDir().mkpath(app() + QStringLiteral("/bin"));
        SettingsStore::shared().setLastUpdateCheck(0);
        makeService({});
    }

    QString app() const { return folder.path() + QStringLiteral("/app"); }
    QString temp() const { return folder.path() + QStringLiteral("/tmp"); }

    void makeService(const QByteArray &publicKey, const QUrl &manifest = {})
    {
        service.reset();
        UpdateConfig config;
        config.manifestUrl =
            manifest.isEmpty() ? server.url(QStringLiteral("/versions")) : manifest;
        config.releasePublicKey = publicKey;
        config.tempDir = temp();
        auto recording = std::make_unique<RecordingHost>(app());
        host = recording.get();
        service = std::make_unique<UpdateService>(config, std::move(recording));
        states.clear();
        QObject::connect(service.get(), &UpdateService::stateChanged, service.get(),
                         [this](const UpdateState &s) { states.append(s); });
    }

    AppVersionInfo entry(const QString &version, const QByteArray &archive,
                         const QString &url = QStringLiteral("/release.tar.gz")) const
    {
        AppVersionInfo info;
        info.version = version;
        info.build = 7;
        info.date = QStringLiteral("2026-12-01");
        info.minOS = QStringLiteral("Debian 12");
        info.dmgURL = url.startsWith(QLatin1Char('/')) ? server.url(url).toString() : url;
        info.dmgSizeBytes = archive.size();
        info.sha256 = sha256(archive);
        info.releaseNotes = QStringLiteral("Corrections diverses");
        return info;
    }

    void publish(const QList<AppVersionInfo> &versions, const QString &latest = kNewVersion)
    {
        server.serve(QStringLiteral("/versions"), VersionManifest{latest, versions}.encode());
    }

    /// Runs a forced check and waits for its outcome.
    UpdateState check()
    {
        service->checkForUpdates(true);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return service->state().kind != UpdateState::Kind::Checking; }, 20000));
        return service->state();
    }

    /// Checks, expects an offer, downloads and waits for the end of the download.
    UpdateState checkAndDownload()
    {
        EXPECT_EQ(check().kind, UpdateState::Kind::UpdateAvailable)
            << qPrintable(service->state().debugText());
        service->downloadUpdate();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const auto k = service->state().kind;
                return k != UpdateState::Kind::Downloading && k != UpdateState::Kind::Verifying;
            },
            20000));
        return service->state();
    }

    QStringList leftovers() const
    {
        return QDir(temp()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    static inline QTemporaryDir *certFolder = nullptr;
    static inline TestCertificate *certificate = nullptr;
    QTemporaryDir folder{testHome() + QStringLiteral("/update-XXXXXX")};
    LocalHttpsServer server{*certificate};
    std::unique_ptr<UpdateService> service;
    RecordingHost *host = nullptr;
    QList<UpdateState> states;
};

// --- the check ---------------------------------------------------------------

struct ManifestCase {
    const char *name;
    QByteArray body; // served at /versions; "<404>" serves nothing there
    UpdateState expected;
};

TEST_F(UpdateServiceTest, ManifestOutcomes)
{
    AppVersionInfo first = entry(kNewVersion, "first");
    AppVersionInfo second = entry(kNewVersion, "second");
    second.releaseNotes = QStringLiteral("la deuxième");
    QJsonObject noMinOS = first.toJson();
    noMinOS.remove(QStringLiteral("minOS"));
    const QByteArray withoutMinOS =
        QJsonDocument(QJsonObject{{QStringLiteral("latest"), QString::fromLatin1(kNewVersion)},
                                  {QStringLiteral("versions"), QJsonArray{noMinOS}}})
            .toJson();

    const QList<ManifestCase> cases{
        {"empty body", "", UpdateState::error(QStringLiteral("Réponse vide"))},
        {"error page", "<404>", UpdateState::error(QStringLiteral("Format de réponse invalide"))},
        {"not json",
         "{\"latest\": ", UpdateState::error(QStringLiteral("Format de réponse invalide"))},
        {"an entry without minOS", withoutMinOS,
         UpdateState::error(QStringLiteral("Format de réponse invalide"))},
        {"same version",
         VersionManifest{UpdateService::currentVersion(),
                         {entry(UpdateService::currentVersion(), "x")}}
             .encode(),
         UpdateState::upToDate()},
        {"older version",
         VersionManifest{QStringLiteral("0.0.1"), {entry(QStringLiteral("0.0.1"), "x")}}.encode(),
         UpdateState::upToDate()},
        {"newer but not listed",
         VersionManifest{QString::fromLatin1(kNewVersion), {entry(QStringLiteral("1.0"), "x")}}
             .encode(),
         UpdateState::upToDate()},
        {"newer, first of two entries",
         VersionManifest{QString::fromLatin1(kNewVersion), {first, second}}.encode(),
         UpdateState::updateAvailable(kNewVersion, first.releaseNotes, first.dmgSizeBytes)},
    };
    for (const ManifestCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.body == "<404>")
            server.serve(QStringLiteral("/versions"), "<html>Not Found</html>",
                         LocalHttpsServer::Mode::Whole, 404);
        else
            server.serve(QStringLiteral("/versions"), c.body);
        states.clear();
        const double before = static_cast<double>(QDateTime::currentSecsSinceEpoch()) - 1;
        EXPECT_EQ(check(), c.expected) << qPrintable(service->state().debugText());
        EXPECT_EQ(states.value(0), UpdateState::checking());
        EXPECT_GE(SettingsStore::shared().lastUpdateCheck(), before);
    }
    EXPECT_EQ(service->availableVersion(), first);
}

TEST_F(UpdateServiceTest, TransportFailureIsANetworkErrorAndStillRecordsTheAttempt)
{
    // A port nobody listens on: the server is closed after taking its number.
    QUrl dead = server.url(QStringLiteral("/versions"));
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        dead.setPort(probe.serverPort());
    }
    makeService({}, dead);
    const UpdateState state = check();
    EXPECT_EQ(state.kind, UpdateState::Kind::Error);
    EXPECT_TRUE(state.message.startsWith(QStringLiteral("Erreur réseau: ")))
        << qPrintable(state.message);
    EXPECT_GT(SettingsStore::shared().lastUpdateCheck(), 0.0);
}

TEST_F(UpdateServiceTest, InvalidManifestAddress)
{
    makeService({}, QUrl(QStringLiteral("relative/versions")));
    service->checkForUpdates(true);
    EXPECT_EQ(service->state(), UpdateState::error(QStringLiteral("URL invalide")));
}

TEST_F(UpdateServiceTest, UnforcedCheckWithinADayDoesNothing)
{
    publish({entry(kNewVersion, "x")});
    SettingsStore::shared().setLastUpdateCheck(
        static_cast<double>(QDateTime::currentSecsSinceEpoch()) - 10);
    service->checkForUpdates(false);
    QTest::qWait(50);
    EXPECT_EQ(service->state(), UpdateState::idle());
    EXPECT_TRUE(server.requests().isEmpty());

    // A day later it runs.
    SettingsStore::shared().setLastUpdateCheck(
        static_cast<double>(QDateTime::currentSecsSinceEpoch()) - 86401);
    service->checkForUpdates(false);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return service->state().kind == UpdateState::Kind::UpdateAvailable; }, 20000));
}

TEST_F(UpdateServiceTest, ReadOnlyInstallationIsAnErrorNamingTheFolder)
{
    // A folder this user cannot replace files in (here: one that is not there).
    auto recording = std::make_unique<RecordingHost>(QStringLiteral("/nonexistent/vesper"));
    UpdateConfig config = service->config();
    service = std::make_unique<UpdateService>(config, std::move(recording));
    publish({entry(kNewVersion, "x")});
    const UpdateState state = check();
    EXPECT_EQ(state.kind, UpdateState::Kind::Error);
    EXPECT_TRUE(state.message.contains(QStringLiteral("/nonexistent/vesper")))
        << qPrintable(state.message);
    service->downloadUpdate();
    EXPECT_EQ(service->state().kind, UpdateState::Kind::Error);
    EXPECT_FALSE(server.requests().contains(QStringLiteral("/release.tar.gz")));
}

TEST_F(UpdateServiceTest, PackageInstallFetchesNothing)
{
    // The marker the Debian package installs beside the application's data.
    const QString marker = app() + QLatin1Char('/') + QLatin1String(kPackageMarkerPath);
    QDir().mkpath(QFileInfo(marker).path());
    QFile file(marker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    makeService({});
    publish({entry(kNewVersion, "x")});
    ASSERT_TRUE(service->packageManaged());

    // A check would show "checking" before its request leaves: none starts.
    service->checkForUpdates(true);
    service->checkForUpdates(false);
    EXPECT_TRUE(states.isEmpty()) << qPrintable(states.value(0).debugText());
    EXPECT_EQ(service->state(), UpdateState::idle());
    service->downloadUpdate();
    EXPECT_EQ(service->state(),
              UpdateState::error(QStringLiteral("Pas de mise à jour disponible")));
    EXPECT_TRUE(server.requests().isEmpty());
}

// --- the download -------------------------------------------------------------

TEST_F(UpdateServiceTest, DownloadWithoutAnOfferIsAnError)
{
    service->downloadUpdate();
    EXPECT_EQ(service->state(),
              UpdateState::error(QStringLiteral("Pas de mise à jour disponible")));
}

TEST_F(UpdateServiceTest, EntriesThatCannotBeVerifiedAreRefusedBeforeAnyTransfer)
{
    const QByteArray archive(1000, 'a');
    server.serve(QStringLiteral("/release.tar.gz"), archive);
    AppVersionInfo noChecksum = entry(kNewVersion, archive);
    noChecksum.sha256.clear();
    AppVersionInfo plainHttp = entry(kNewVersion, archive);
    plainHttp.dmgURL.replace(QStringLiteral("https://"), QStringLiteral("http://"));

    for (const AppVersionInfo &info : {noChecksum, plainHttp}) {
        publish({info});
        ASSERT_EQ(check().kind, UpdateState::Kind::UpdateAvailable);
        service->downloadUpdate();
        EXPECT_EQ(service->state().kind, UpdateState::Kind::Error);
        EXPECT_TRUE(service->state().message.startsWith(QStringLiteral("Mise à jour refusée")))
            << qPrintable(service->state().message);
        service->installUpdate();
        EXPECT_EQ(service->state(),
                  UpdateState::error(QStringLiteral("Archive de mise à jour introuvable")));
    }
    EXPECT_FALSE(server.requests().contains(QStringLiteral("/release.tar.gz")));
    EXPECT_FALSE(QFileInfo::exists(service->archivePath()));
}

TEST_F(UpdateServiceTest, VerifiedDownloadIsReadyToInstall)
{
    const QByteArray archive(200 * 1024, 'v');
    server.serve(QStringLiteral("/release.tar.gz"), archive);
    AppVersionInfo info = entry(kNewVersion, archive);
    info.sha256 = info.sha256.toUpper(); // compared without regard to case
    publish({info});

    EXPECT_EQ(checkAndDownload(), UpdateState::readyToInstall());
    EXPECT_EQ(service->downloadedArchivePath(), service->archivePath());
    QFile stored(service->archivePath());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), archive);

    // downloading(0), progress reports rising to 1, verifying, readyToInstall.
    const auto first = states.indexOf(UpdateState::downloading(0.0));
    ASSERT_GE(first, 0);
    double last = 0;
    int reports = 0;
    for (qsizetype i = first + 1;
         i < states.size() && states[i].kind == UpdateState::Kind::Downloading; ++i) {
        EXPECT_GE(states[i].progress, last);
        last = states[i].progress;
        ++reports;
    }
    EXPECT_GT(reports, 1);
    EXPECT_EQ(last, 1.0);
    EXPECT_EQ(states.mid(states.size() - 2),
              (QList<UpdateState>{UpdateState::verifying(), UpdateState::readyToInstall()}));
}

TEST_F(UpdateServiceTest, ChecksumMismatchDeletesTheFile)
{
    const QByteArray archive(4096, 'x');
    server.serve(QStringLiteral("/release.tar.gz"), archive);
    AppVersionInfo info = entry(kNewVersion, archive);
    info.sha256 = sha256("something else");
    publish({info});

    EXPECT_EQ(checkAndDownload(),
              UpdateState::error(QStringLiteral("Vérification SHA256 échouée — fichier corrompu")));
    EXPECT_FALSE(service->downloadedArchivePath().has_value());
    EXPECT_TRUE(leftovers().isEmpty()) << qPrintable(leftovers().join(u' '));
}

TEST_F(UpdateServiceTest, FailedTransferIsAnError)
{
    publish({entry(kNewVersion, "never served", QStringLiteral("/missing.tar.gz"))});
    const UpdateState state = checkAndDownload();
    EXPECT_EQ(state.kind, UpdateState::Kind::Error);
    EXPECT_TRUE(state.message.startsWith(QStringLiteral("Erreur: "))) << qPrintable(state.message);
    EXPECT_TRUE(leftovers().isEmpty()) << qPrintable(leftovers().join(u' '));
}

TEST_F(UpdateServiceTest, CancelDuringTheDownloadLeavesNoFileAndShowsTheOfferAgain)
{
    const QByteArray archive(512 * 1024, 'c');
    server.serve(QStringLiteral("/release.tar.gz"), archive, LocalHttpsServer::Mode::Hold);
    const AppVersionInfo info = entry(kNewVersion, archive);
    publish({info});
    ASSERT_EQ(check().kind, UpdateState::Kind::UpdateAvailable);
    const UpdateState offer = service->state();

    service->downloadUpdate();
    // Half the body has arrived: the download is under way.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const UpdateState s = service->state();
            return s.kind == UpdateState::Kind::Downloading && s.progress >= 0.5;
        },
        20000))
        << qPrintable(service->state().debugText());
    service->cancelDownload();
    EXPECT_EQ(service->state(), offer);
    server.release(); // whatever arrives now is not for us
    QTest::qWait(100);
    EXPECT_EQ(service->state(), offer);
    EXPECT_TRUE(leftovers().isEmpty()) << qPrintable(leftovers().join(u' '));
}

TEST_F(UpdateServiceTest, CancelAfterVerificationDeletesTheArchive)
{
    const QByteArray archive(4096, 'r');
    server.serve(QStringLiteral("/release.tar.gz"), archive);
    const AppVersionInfo info = entry(kNewVersion, archive);
    publish({info});
    ASSERT_EQ(checkAndDownload(), UpdateState::readyToInstall());
    service->cancelDownload();
    EXPECT_EQ(service->state(),
              UpdateState::updateAvailable(kNewVersion, info.releaseNotes, info.dmgSizeBytes));
    EXPECT_FALSE(service->downloadedArchivePath().has_value());
    EXPECT_FALSE(QFileInfo::exists(service->archivePath()));

    service->installUpdate();
    EXPECT_EQ(service->state(),
              UpdateState::error(QStringLiteral("Archive de mise à jour introuvable")));
}

// --- signatures -----------------------------------------------------------------

TEST_F(UpdateServiceTest, SignatureMustVerifyWhenTheBuildHasAKey)
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    makeService(QByteArray(reinterpret_cast<const char *>(publicKey), sizeof publicKey));

    const QByteArray archive(8192, 's');
    server.serve(QStringLiteral("/release.tar.gz"), archive);
    const auto sign = [&](const QByteArray &data) {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr,
                             reinterpret_cast<const unsigned char *>(data.constData()),
                             static_cast<unsigned long long>(data.size()), secretKey);
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(signature), sizeof signature).toBase64());
    };

    struct Case {
        const char *name;
        QString signature;
        UpdateState expected;
    };
    QByteArray other = archive;
    other[100] = 't';
    const QList<Case> cases{
        {"no signature", QString(),
         UpdateState::error(QStringLiteral("Signature de la mise à jour invalide"))},
        {"signature of other bytes", sign(other),
         UpdateState::error(QStringLiteral("Signature de la mise à jour invalide"))},
        {"not base64", QStringLiteral("%%%"),
         UpdateState::error(QStringLiteral("Signature de la mise à jour invalide"))},
        {"good signature", sign(archive), UpdateState::readyToInstall()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppVersionInfo info = entry(kNewVersion, archive);
        info.signature = c.signature;
        publish({info});
        EXPECT_EQ(checkAndDownload(), c.expected) << qPrintable(service->state().debugText());
        EXPECT_EQ(QFileInfo::exists(service->archivePath()),
                  c.expected == UpdateState::readyToInstall());
    }
}

// --- preparing the install --------------------------------------------------------

TEST_F(UpdateServiceTest, InstallStagesTheArchiveAndHandsOverToTheHelper)
{
    const QString archiveFile = folder.path() + QStringLiteral("/release.tar.gz");
    ASSERT_TRUE(writeTarGz(archiveFile, minimalRelease("new")));
    QFile f(archiveFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray archive = f.readAll();
    server.serve(QStringLiteral("/release.tar.gz"), archive);
    publish({entry(kNewVersion, archive)});
    ASSERT_EQ(checkAndDownload(), UpdateState::readyToInstall());

    service->installUpdate();
    EXPECT_EQ(service->state(), UpdateState::installing());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return host->quits > 0 || service->state().kind == UpdateState::Kind::Error; },
        20000));
    ASSERT_EQ(host->quits, 1) << qPrintable(service->state().debugText());
    EXPECT_EQ(host->started, QStringList{QStringLiteral("/bin/bash")});
    EXPECT_EQ(host->startedArguments,
              installScriptArguments(service->scriptPath(), 4242, app(), service->stagingPath()));

    QFile script(service->scriptPath());
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(script.readAll()), installScriptText());
    EXPECT_EQ(script.permissions() & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                      QFile::WriteGroup | QFile::WriteOther),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(QFileInfo(service->stagingPath() + QStringLiteral("/bin/vesper")).isExecutable());
    EXPECT_FALSE(QFileInfo::exists(service->archivePath()));
}

TEST_F(UpdateServiceTest, ArchivesThatCannotBeInstalledAreErrors)
{
    struct Case {
        const char *name;
        QList<ArchiveMember> members;
        QString messageStart;
    };
    const QList<Case> cases{
        {"a member climbing out with ..",
         minimalRelease("x") + QList<ArchiveMember>{{QStringLiteral("bin/../../escaped"), "pwned"}},
         QStringLiteral("Erreur extraction: ")},
        {"an absolute member",
         minimalRelease("x") +
             QList<ArchiveMember>{{QStringLiteral("/tmp/escaped-absolute"), "pwned"}},
         QStringLiteral("Erreur extraction: ")},
        {"a link leading outside",
         minimalRelease("x") + QList<ArchiveMember>{{QStringLiteral("share/out"),
                                                     {},
                                                     0777,
                                                     ArchiveMember::Type::Symlink,
                                                     QStringLiteral("../../..")}},
         QStringLiteral("Erreur extraction: ")},
        {"no bin/vesper", QList<ArchiveMember>{{QStringLiteral("share/vesper/marker"), "x"}},
         QStringLiteral("Pas de bin/vesper dans l'archive")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString archiveFile = folder.path() + QStringLiteral("/bad.tar.gz");
        ASSERT_TRUE(writeTarGz(archiveFile, c.members));
        QFile f(archiveFile);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray archive = f.readAll();
        server.serve(QStringLiteral("/release.tar.gz"), archive);
        publish({entry(kNewVersion, archive)});
        ASSERT_EQ(checkAndDownload(), UpdateState::readyToInstall());
        service->installUpdate();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return service->state().kind != UpdateState::Kind::Installing; }, 20000));
        EXPECT_EQ(service->state().kind, UpdateState::Kind::Error);
        EXPECT_TRUE(service->state().message.startsWith(c.messageStart))
            << qPrintable(service->state().message);
        EXPECT_EQ(host->quits, 0);
        EXPECT_TRUE(host->started.isEmpty());
        // Nothing was written anywhere: the staging folder is empty.
        EXPECT_FALSE(QFileInfo::exists(temp() + QStringLiteral("/escaped")));
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/escaped-absolute")));
        EXPECT_FALSE(QFileInfo::exists(folder.path() + QStringLiteral("/escaped")));
        if (c.messageStart.startsWith(QStringLiteral("Erreur extraction"))) {
            EXPECT_TRUE(QDir(service->stagingPath()).isEmpty());
        }
        // The verified archive stays for another try.
        EXPECT_TRUE(QFileInfo::exists(service->archivePath()));
    }
}

} // namespace
