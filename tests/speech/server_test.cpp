// The transcription server engine: the address rule, the answers of both
// server kinds, the token's file, and dictations through the provider and the
// state machine against whisper.cpp's own server (built from the pinned tree,
// serving a generated model on 127.0.0.1) and a small canned HTTP server for
// the answers whisper-server never gives (401, 413, broken JSON, silence).
#include "core/appstatemachine.h"
#include "speech/engines/serverrequest.h"
#include "speech/speechprovider.h"
#include "audio/wavfile.h"
#include "speech/engines/whisperprovider.h"
#include "store/servertokenstore.h"
#include "support/fakeservices.h"
#include "support/recordinglog.h"
#include "support/testenv.h"
#include "support/whisperserver.h"
#include "whisper_testutil.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <sys/stat.h>

using namespace vesper;
using namespace vesper::test;
using namespace std::chrono_literals;

namespace {

// --- the address rule and the answers ---

TEST(ServerAddress, HttpsAnywhereHttpOnlyToThisMachine)
{
    struct Case {
        const char *address;
        bool accepted;
    };
    const Case cases[] = {
        {"https://transcription.example.org", true},
        {"https://10.0.0.5:8443/prefix", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.4.5.6:8080", true},
        {"http://localhost:8080/", true},
        {"http://[::1]:8080", true},
        {"http://192.168.1.20:8080", false},
        {"http://example.org", false},
        {"http://127.0.0.1.example.org", false},
        {"ftp://127.0.0.1", false},
        {"https://user:password@example.org", false},
        {"https://example.org/?key=x", false},
        {"127.0.0.1:8080", false},
        {"", false},
        {"   ", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        const std::optional<QString> problem = serverAddressProblem(QString::fromUtf8(c.address));
        EXPECT_EQ(!problem.has_value(), c.accepted) << problem.value_or(QString()).toStdString();
    }
    EXPECT_EQ(serverAddressProblem(QStringLiteral("http://192.168.1.20:8080")).value(),
              QStringLiteral("Adresse refusée : http en clair seulement vers cette machine "
                             "(127.0.0.1, localhost, ::1) — utilisez https:// pour 192.168.1.20"));
}

TEST(ServerAddress, EndpointIsAppendedOnce)
{
    struct Case {
        const char *address;
        ServerKind kind;
        const char *url;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", ServerKind::WhisperCpp, "http://127.0.0.1:8080/inference"},
        {"http://127.0.0.1:8080/", ServerKind::WhisperCpp, "http://127.0.0.1:8080/inference"},
        {"https://h/inference", ServerKind::WhisperCpp, "https://h/inference"},
        {"https://h/stt/", ServerKind::OpenAI, "https://h/stt/v1/audio/transcriptions"},
        {"https://h/v1/audio/transcriptions", ServerKind::OpenAI,
         "https://h/v1/audio/transcriptions"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(serverEndpoint(QString::fromUtf8(c.address), c.kind).toString(),
                  QString::fromUtf8(c.url));
}

TEST(ServerAnswerReading, EachAnswerHasItsOwnOutcome)
{
    struct Case {
        int status;
        const char *body;
        ServerFailure failure;
        const char *message; // or the text for None
    };
    const Case cases[] = {
        {200, R"({"text":"  Bonjour   à tous. "})", ServerFailure::None, "Bonjour à tous."},
        {200, R"({"text":""})", ServerFailure::None, ""},
        {200, "<html>oops</html>", ServerFailure::Malformed, "Réponse du serveur illisible"},
        {200, R"({"texte":"x"})", ServerFailure::Malformed,
         "Réponse du serveur illisible : pas de champ \"text\""},
        {200, R"({"text":42})", ServerFailure::Malformed,
         "Réponse du serveur illisible : pas de champ \"text\""},
        {200, R"(["text"])", ServerFailure::Malformed,
         "Réponse du serveur illisible : pas de champ \"text\""},
        {401, R"({"error":{"message":"Invalid API key"}})", ServerFailure::Unauthorized,
         "Jeton refusé par le serveur (HTTP 401)"},
        {403, "", ServerFailure::Unauthorized, "Jeton refusé par le serveur (HTTP 403)"},
        {413, "", ServerFailure::TooLarge, "Dictée trop grande pour le serveur (HTTP 413)"},
        {400, R"({"error":"no 'file' field in the request"})", ServerFailure::Refused,
         "Requête refusée par le serveur (HTTP 400 : no 'file' field in the request)"},
        {302, "", ServerFailure::Refused, "Requête refusée par le serveur (HTTP 302)"},
        {500, R"({"error":"failed to read WAV file"})", ServerFailure::ServerError,
         "Erreur du serveur (HTTP 500 : failed to read WAV file)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        const ServerAnswer answer = readServerAnswer(c.status, QByteArray(c.body));
        EXPECT_EQ(answer.failure, c.failure);
        if (c.failure == ServerFailure::None)
            EXPECT_EQ(answer.text, QString::fromUtf8(c.message));
        else
            EXPECT_TRUE(serverFailureMessage(answer).startsWith(QString::fromUtf8(c.message)))
                << serverFailureMessage(answer).toStdString();
    }
}

TEST(ServerWav, SamplesSurviveAsSixteenBitPcm)
{
    const std::vector<float> samples{0.0f, 0.5f, -0.5f, 1.5f, -1.5f, std::nanf("")};
    const std::optional<WavAudio> wav = parseWav(wavBytes(samples));
    ASSERT_TRUE(wav.has_value());
    ASSERT_EQ(wav->samples.size(), samples.size());
    const float expected[] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 0.0f};
    for (std::size_t i = 0; i < samples.size(); ++i)
        EXPECT_NEAR(wav->samples[i], expected[i], 1.0 / 16384) << i;
}

// --- the token's file (the desktop's secret service is not part of the tests) ---

TEST(ServerToken, FileIsOwnerOnlyAndOnlyAnOwnerOnlyFileIsBelieved)
{
    const QString path = testHome() + QStringLiteral("/.config/Vesper/server-token");
    const ServerTokenStore store(path, false);
    EXPECT_EQ(store.load().second, ServerTokenStore::Place::None);

    ASSERT_EQ(store.save(QStringLiteral("s3cret-token")), ServerTokenStore::Place::File);
    struct stat st {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(store.load(),
              std::make_pair(QStringLiteral("s3cret-token"), ServerTokenStore::Place::File));

    // Replaced whole, still owner-only.
    ASSERT_EQ(store.save(QStringLiteral("other")), ServerTokenStore::Place::File);
    EXPECT_EQ(store.load().first, QStringLiteral("other"));

    // A file others could read (or write) is not trusted.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    EXPECT_EQ(store.load().second, ServerTokenStore::Place::None);

    // An empty token forgets it.
    ASSERT_EQ(store.save(QString()), ServerTokenStore::Place::None);
    EXPECT_FALSE(QFile::exists(path));
}

// --- dictations against servers ---

/// One HTTP/1.1 answer per connection, given by the test; keeps each request.
class CannedHttpServer
{
public:
    struct Request {
        QByteArray head;
        QByteArray body;
    };

    CannedHttpServer()
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    QString address() const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }

    int status = 200;
    QByteArray body;
    bool answers = true; ///< false: reads the request and stays silent
    std::vector<Request> requests;

private:
    void serve(QTcpSocket *socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer->left(end);
            qsizetype length = 0;
            for (const QByteArray &line : head.split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (buffer->size() < end + 4 + length)
                return;
            requests.push_back({head, buffer->mid(end + 4, length)});
            buffer->clear();
            if (!answers)
                return;
            socket->write(QByteArray("HTTP/1.1 ") + QByteArray::number(status) +
                          " Canned\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
    }

    QTcpServer m_server;
};

/// The application's provider and state machine, with a fake microphone and paste.
class ServerDictationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto speech = std::make_unique<SpeechProvider>(QStringLiteral("Whisper"),
                                                       &WhisperProvider::loadModelFile, QString());
        provider = speech.get();
        QObject::connect(provider, &SpeechProvider::serverNotice, provider,
                         [this](const QString &text) { notices.append(text); });
        auto output = std::make_unique<FakeOutput>();
        this->output = output.get();
        machine = std::make_unique<AppStateMachine>(std::make_unique<FakeAudioCapture>(),
                                                    std::move(speech), std::move(output),
                                                    std::make_unique<FakeCleanup>());
    }

    void useServer(const QString &address, ServerKind kind = ServerKind::WhisperCpp)
    {
        ASSERT_FALSE(serverAddressProblem(address).has_value());
        provider->server().configure(address, kind);
    }

    /// One take of speech-like sound from press to release; the state it ends in.
    AppState dictate()
    {
        machine->startSession();
        EXPECT_TRUE(machine->state().isListening())
            << machine->state().debugDescription().toStdString();
        SineSource source(48000, 1, 440.0);
        for (int i = 0; i < 50; ++i)
            provider->processAudioBuffer(source.next(1024));
        machine->endSession();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return machine->state().isSuccess() || machine->state().isError(); }, 300000))
            << machine->state().debugDescription().toStdString();
        const AppState ended = machine->state();
        EXPECT_TRUE(QTest::qWaitFor([&] { return machine->state().isIdle(); }, 10000));
        return ended;
    }

    bool logHas(const QString &start) const
    {
        for (const QString &line : log.lines()) {
            if (line.startsWith(start))
                return true;
        }
        return false;
    }

    RecordingLog log;
    QStringList notices;
    SpeechProvider *provider = nullptr;
    FakeOutput *output = nullptr;
    std::unique_ptr<AppStateMachine> machine;
};

// whisper-server does the work with no local model loaded; once it is gone,
// the local model takes the next take, says so, and nothing is lost.
TEST_F(ServerDictationTest, TheRealServerTranscribesAndWhenStoppedTheLocalModelTakesOver)
{
    WhisperServer server;
    ASSERT_TRUE(server.start(QStringLiteral(VESPER_WHISPER_SERVER), testModel("text")));
    useServer(server.address());
    ASSERT_FALSE(provider->isLoaded());

    const AppState viaServer = dictate();
    ASSERT_TRUE(viaServer.isSuccess()) << viaServer.debugDescription().toStdString();
    EXPECT_TRUE(logHas(QStringLiteral("Serveur: [")));
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_EQ(viaServer.text(), QStringLiteral("[Bonjour à tous.]"));

    server.stop();
    ASSERT_TRUE(provider->switchModel(testModel("text")));
    const AppState viaFallback = dictate();
    ASSERT_TRUE(viaFallback.isSuccess()) << viaFallback.debugDescription().toStdString();
    EXPECT_EQ(viaFallback.text(), QStringLiteral("[Bonjour à tous.]"));
    EXPECT_TRUE(logHas(QStringLiteral("ERREUR Serveur: Serveur injoignable")));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].endsWith(QStringLiteral(" — transcription locale")));
    EXPECT_EQ(output->inserted.size(), 2);
}

// Every answer that carries no text gives its own error, and the local model
// transcribes the take; without a local model the dictation ends in an error
// that says why.
TEST_F(ServerDictationTest, EachFailedAnswerIsNamedAndTheLocalModelKeepsTheWords)
{
    struct Case {
        int status;
        QByteArray body;
        bool answers;
        QString logged;
    };
    const Case cases[] = {
        {401, R"({"error":"Invalid API key"})", true,
         QStringLiteral("ERREUR Serveur: Jeton refusé par le serveur (HTTP 401) — transcription "
                        "locale")},
        {413, "", true,
         QStringLiteral("ERREUR Serveur: Dictée trop grande pour le serveur (HTTP 413) — "
                        "transcription locale")},
        {200, "{\"text\": \"Bonjour", true,
         QStringLiteral("ERREUR Serveur: Réponse du serveur illisible")},
        {200, "", false, QStringLiteral("ERREUR Serveur: Serveur muet, délai dépassé")},
    };
    ASSERT_TRUE(provider->switchModel(testModel("text")));
    provider->server().setSilenceTimeout(500ms);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged.toStdString());
        CannedHttpServer server;
        server.status = c.status;
        server.body = c.body;
        server.answers = c.answers;
        useServer(server.address());
        log.clear();
        notices.clear();
        const AppState ended = dictate();
        EXPECT_EQ(ended.text(), QStringLiteral("[Bonjour à tous.]"))
            << ended.debugDescription().toStdString();
        EXPECT_EQ(server.requests.size(), 1u);
        EXPECT_TRUE(logHas(c.logged)) << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(notices.size(), 1);
    }

    // No local model: the error stands.
    auto machineWithout = [this] {
        TearDown();
        SetUp();
    };
    machineWithout();
    CannedHttpServer refusing;
    refusing.status = 401;
    useServer(refusing.address());
    const AppState ended = dictate();
    EXPECT_TRUE(ended.isError()) << ended.debugDescription().toStdString();
    EXPECT_TRUE(output->inserted.isEmpty());
    EXPECT_TRUE(logHas(QStringLiteral("ERREUR Serveur: Jeton refusé par le serveur (HTTP 401) — "
                                      "aucun modèle local, dictée non transcrite")));
}

// The OpenAI shape: the endpoint, the bearer token, the form's fields and the
// WAV; the token never reaches the log.
TEST_F(ServerDictationTest, OpenAiEndpointGetsItsFormAndToken)
{
    CannedHttpServer server;
    server.body = R"({"text":"Salut tout le monde."})";
    useServer(server.address() + QStringLiteral("/"), ServerKind::OpenAI);
    provider->server().setToken(QStringLiteral("sk-test-s3cret"));

    const AppState ended = dictate();
    EXPECT_EQ(ended.text(), QStringLiteral("[Salut tout le monde.]"))
        << ended.debugDescription().toStdString();
    ASSERT_EQ(server.requests.size(), 1u);
    const CannedHttpServer::Request &request = server.requests[0];
    EXPECT_TRUE(request.head.startsWith("POST /v1/audio/transcriptions HTTP/1.1\r\n"))
        << request.head.toStdString();
    EXPECT_TRUE(request.head.contains("\r\nAuthorization: Bearer sk-test-s3cret"));
    EXPECT_TRUE(request.head.contains("multipart/form-data; boundary="));
    for (const QByteArray &field :
         {QByteArray("name=\"model\"\r\n\r\nwhisper-1\r\n"),
          QByteArray("name=\"language\"\r\n\r\nfr\r\n"),
          QByteArray("name=\"response_format\"\r\n\r\njson\r\n"),
          QByteArray("name=\"file\"; filename=\"dictee.wav\""), QByteArray("RIFF")})
        EXPECT_TRUE(request.body.contains(field)) << field.toStdString();
    const qsizetype riff = request.body.indexOf("RIFF");
    const std::optional<WavAudio> wav = parseWav(request.body.mid(riff));
    ASSERT_TRUE(wav.has_value());
    EXPECT_GT(wav->samples.size(), 8000u);
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("s3cret"))) << line.toStdString();
}

} // namespace
