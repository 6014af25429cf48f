#include "speech/modelquantizer.h"

#include "core/vesperlogger.h"
#include "speech/modelfilecheck.h"
#include "speech/speechengines.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vesper {

namespace {

/// Bytes of the quantized file per byte of an f16 one, near enough for a
/// progress bar (a block of 32 weights: 34 bytes in q8_0, 22 in q5_0, 64 in f16).
constexpr std::uint32_t kGgmlSignature = 0x67676d6c; // "ggml"
constexpr std::int32_t kQuantVersionFactor = 1000;
constexpr std::int32_t kMostlyF16 = 1;

double sizeRatio(const QString &type)
{
    return type == QLatin1String("q5_0") ? 22.0 / 64.0 : 34.0 / 64.0;
}

} // namespace

bool ModelQuantizer::isKnownType(const QString &type)
{
    return type == QLatin1String("q8_0") || type == QLatin1String("q5_0");
}

std::optional<QString> ModelQuantizer::toolPath(bool parakeet, const QString &applicationDir)
{
    const QString name = parakeet ? QStringLiteral("vesper-quantize-parakeet")
                                  : QStringLiteral("vesper-quantize-whisper");
    for (const QString &folder :
         {applicationDir, QDir::cleanPath(applicationDir + QStringLiteral("/../lib/vesper"))}) {
        const QFileInfo tool(folder + QLatin1Char('/') + name);
        if (tool.isFile() && tool.isExecutable())
            return tool.absoluteFilePath();
    }
    return std::nullopt;
}

bool ModelQuantizer::isHalfPrecisionParakeet(const QString &path)
{
    // The ggml signature, then 15 header values; the 7th is the weight type.
    constexpr qint64 kFtypeOffset = 4 + 6 * 4;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(kFtypeOffset + 4);
    if (head.size() != kFtypeOffset + 4)
        return false;
    std::uint32_t magic = 0;
    std::int32_t ftype = 0;
    std::memcpy(&magic, head.constData(), sizeof magic);
    std::memcpy(&ftype, head.constData() + kFtypeOffset, sizeof ftype);
    return magic == kGgmlSignature && ftype % kQuantVersionFactor == kMostlyF16 &&
           !parakeetModelFileProblem(path);
}

ModelQuantizer::ModelQuantizer(QString applicationDir, QObject *parent)
    : QObject(parent)
    , m_applicationDir(std::move(applicationDir))
{
    m_progress.setInterval(kProgressStep);
    connect(&m_progress, &QTimer::timeout, this, [this] {
        const double written = static_cast<double>(QFileInfo(m_temporary).size());
        if (m_expectedBytes > 0)
            Q_EMIT progressChanged(std::min(0.99, written / m_expectedBytes));
    });
}

ModelQuantizer::~ModelQuantizer()
{
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished();
        QFile::remove(m_temporary);
    }
}

bool ModelQuantizer::start(const QString &input, const QString &output, const QString &type)
{
    if (m_process)
        return false;
    m_output = output;
    m_temporary.clear();
    if (!isKnownType(type)) {
        fail(QStringLiteral("type de quantification inconnu : %1 (q8_0 ou q5_0)").arg(type));
        return true;
    }
    // The file says which engine reads it: each check refuses the other's files.
    if (!parakeetModelFileProblem(input)) {
        m_parakeet = true;
    } else if (const auto problem = whisperModelFileProblem(input)) {
        fail(QStringLiteral("%1 : %2").arg(input, *problem));
        return true;
    } else {
        m_parakeet = false;
    }
    const auto tool = toolPath(m_parakeet, m_applicationDir);
    if (!tool) {
        fail(QStringLiteral("programme de quantification introuvable à côté de vesper"));
        return true;
    }
    m_temporary = output + QStringLiteral(".quantize-part");
    QFile::remove(m_temporary);
    m_expectedBytes = static_cast<double>(QFileInfo(input).size()) * sizeRatio(type);
    m_toolOutput.clear();
    vlog(QStringLiteral("Quantification %1 : %2 → %3").arg(type, input, output));

    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_process, &QProcess::readyRead, this, [this] {
        // Kept for the failure's words; the programs write a line per tensor.
        m_toolOutput += QString::fromLocal8Bit(m_process->readAll());
        m_toolOutput = m_toolOutput.right(2000);
    });
    connect(m_process, &QProcess::finished, this, &ModelQuantizer::processEnded);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            processEnded(-1, QProcess::CrashExit);
    });
    // Arguments go as a list, never through a shell.
    m_process->start(*tool, {input, m_temporary, type});
    m_progress.start();
    Q_EMIT progressChanged(0.0);
    return true;
}

void ModelQuantizer::cancel()
{
    if (m_process)
        m_process->kill();
}

void ModelQuantizer::processEnded(int exitCode, QProcess::ExitStatus status)
{
    if (!m_process)
        return;
    m_progress.stop();
    m_process->deleteLater();
    m_process = nullptr;
    if (status != QProcess::NormalExit || exitCode != 0) {
        const QStringList lines = m_toolOutput.trimmed().split(QLatin1Char('\n'));
        fail(QStringLiteral("la quantification a échoué (%1)")
                 .arg(lines.isEmpty() ? QString() : lines.last().trimmed()));
        return;
    }
    const SpeechEngineInfo &engine =
        speechEngine(m_parakeet ? SpeechEngine::Parakeet : SpeechEngine::Whisper);
    const auto problem = engine.fileProblem(m_temporary);
    if (problem) {
        fail(QStringLiteral("le fichier produit est refusé : %1").arg(*problem));
        return;
    }
    // The new file loads before it replaces anything (read off this thread).
    QPointer<ModelQuantizer> self(this);
    QThreadPool::globalInstance()->start([self, path = m_temporary, load = engine.load] {
        const bool loads = static_cast<bool>(load(path));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, loads] {
                if (!self)
                    return;
                if (!loads) {
                    self->fail(QStringLiteral("le fichier produit ne se charge pas"));
                    return;
                }
                // One step: the old file stays whole until the new one takes its name.
                if (std::rename(QFile::encodeName(self->m_temporary).constData(),
                                QFile::encodeName(self->m_output).constData()) != 0) {
                    self->fail(QStringLiteral("impossible de remplacer %1").arg(self->m_output));
                    return;
                }
                vlog(QStringLiteral("Quantification terminée : %1").arg(self->m_output));
                Q_EMIT self->progressChanged(1.0);
                Q_EMIT self->finished(QString());
            },
            Qt::QueuedConnection);
    });
}

void ModelQuantizer::fail(const QString &error)
{
    if (!m_temporary.isEmpty())
        QFile::remove(m_temporary);
    vlog(QStringLiteral("ERREUR Quantification : ") + error);
    Q_EMIT finished(error);
}

} // namespace vesper
