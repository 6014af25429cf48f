#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace vesper {

/// Turns a Whisper or Parakeet model file into a smaller quantized one with
/// the whisper.cpp tree's own quantize programs (built beside `vesper`), in
/// their own process. The new file is written beside the destination under a
/// temporary name and only takes the destination's name once it passes the
/// model file check and loads; until then the destination is untouched.
/// Lives on the main thread; reports through its signals.
class ModelQuantizer : public QObject
{
    Q_OBJECT
public:
    /// The quantizations offered: "q8_0" (near the original) and "q5_0".
    static bool isKnownType(const QString &type);
    /// The quantize program for a file of that engine, looked for in
    /// `applicationDir` (a build tree) then in its ../lib/vesper (an install tree).
    static std::optional<QString> toolPath(bool parakeet, const QString &applicationDir);
    /// Whether `path` is a Parakeet model whose weights are f16 (as it is
    /// downloaded), which a quantization makes smaller and faster.
    static bool isHalfPrecisionParakeet(const QString &path);
    /// How often the progress is read from the growing file.
    static constexpr std::chrono::milliseconds kProgressStep{200};

    explicit ModelQuantizer(QString applicationDir, QObject *parent = nullptr);
    ~ModelQuantizer() override;

    /// Starts turning `input` into `output` (which may be `input` itself).
    /// False, with `finished` not emitted, when one is already under way.
    bool start(const QString &input, const QString &output, const QString &type);
    bool isRunning() const { return m_process != nullptr; }
    /// Stops the quantization under way; `finished` reports it as failed.
    void cancel();

Q_SIGNALS:
    /// 0…1, an estimate from the bytes written so far.
    void progressChanged(double fraction);
    /// `error` is empty on success (the output is in place and loads).
    void finished(const QString &error);

private:
    void fail(const QString &error);
    void processEnded(int exitCode, QProcess::ExitStatus status);

    QString m_applicationDir;
    QProcess *m_process = nullptr;
    QTimer m_progress;
    QString m_output;
    QString m_temporary;
    bool m_parakeet = false;
    double m_expectedBytes = 0.0;
    QString m_toolOutput;
};

} // namespace vesper
