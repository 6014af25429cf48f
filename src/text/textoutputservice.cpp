#include "text/textoutputservice.h"

#include "core/vesperlogger.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSet>

namespace vesper {

void SavedClipboard::insert(const QString &format, const QByteArray &bytes)
{
    for (auto &entry : m_entries) {
        if (entry.first == format) {
            entry.second = bytes;
            return;
        }
    }
    m_entries.emplace_back(format, bytes);
}

QStringList formatsToSave(const QStringList &offered)
{
    // Targets that describe or act on the selection rather than carry its data.
    static const QSet<QString> skipped{
        QStringLiteral("TARGETS"),         QStringLiteral("MULTIPLE"),
        QStringLiteral("TIMESTAMP"),       QStringLiteral("SAVE_TARGETS"),
        QStringLiteral("DELETE"),          QStringLiteral("INSERT_SELECTION"),
        QStringLiteral("INSERT_PROPERTY"), QStringLiteral("application/x-qt-image"),
    };
    const auto isImage = [](const QString &format) {
        return format.startsWith(QLatin1String("image/"));
    };
    QString image;
    for (const QString &format : offered) {
        if (format == QLatin1String("image/png")) {
            image = format;
            break;
        }
        if (image.isEmpty() && isImage(format))
            image = format;
    }
    QStringList kept;
    for (const QString &format : offered) {
        if (format.isEmpty() || skipped.contains(format) || kept.contains(format))
            continue;
        if (isImage(format) && format != image)
            continue;
        kept.append(format);
    }
    return kept;
}

TextOutputService::TextOutputService(std::unique_ptr<KeySynthesizer> keys, Timings timings,
                                     QObject *parent)
    : QObject(parent)
    , m_contextService(std::make_unique<ContextDetectionService>())
    , m_keys(std::move(keys))
    , m_timings(timings)
{
    m_wait.setSingleShot(true);
    m_wait.setTimerType(Qt::PreciseTimer);
    connect(&m_wait, &QTimer::timeout, this, &TextOutputService::onWaitElapsed);
}

TextOutputService::~TextOutputService() = default;

Failure TextOutputService::cancellationFailure()
{
    return Failure::text(QStringLiteral("Insertion annulée"));
}

void TextOutputService::insertText(const QString &text, OutputMode mode, Completion done)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        finish(std::move(done), std::nullopt);
        return;
    }
    m_pending.push_back({trimmed, mode, std::move(done)});
    if (!m_current)
        startNext();
}

void TextOutputService::startNext()
{
    while (!m_current && !m_pending.empty()) {
        Delivery delivery = std::move(m_pending.front());
        m_pending.pop_front();
        if (delivery.mode == OutputMode::Clipboard) {
            copyToClipboard(delivery.text);
            vlog(QStringLiteral("Output: Copié dans le presse-papier (mode clipboard)"));
            finish(std::move(delivery.done), std::nullopt);
            continue;
        }
        // auto and pasteOnly behave the same.
        m_saved = saveClipboard();
        copyToClipboard(delivery.text);
        m_current = std::move(delivery);
        m_step = Step::BeforePaste;
        m_wait.start(m_timings.pasteDelay);
    }
}

void TextOutputService::onWaitElapsed()
{
    if (!m_current)
        return;
    if (m_step == Step::BeforePaste) {
        simulatePaste();
        m_step = Step::BeforeRestore;
        m_wait.start(m_timings.restoreDelay);
        return;
    }
    restoreClipboard(m_saved);
    m_saved = {};
    vlog(QStringLiteral("Output: Texte collé + presse-papier restauré"));
    Completion done = std::move(m_current->done);
    m_current.reset();
    finish(std::move(done), std::nullopt);
    startNext();
}

void TextOutputService::cancel()
{
    m_wait.stop();
    m_saved = {};
    std::deque<Delivery> cancelled;
    cancelled.swap(m_pending);
    if (m_current) {
        cancelled.push_front(std::move(*m_current));
        m_current.reset();
    }
    for (Delivery &delivery : cancelled)
        finish(std::move(delivery.done), cancellationFailure());
}

void TextOutputService::finish(Completion done, std::optional<Failure> failure)
{
    if (!done)
        return;
    // Reported from the event loop, never from inside the caller's own call.
    QMetaObject::invokeMethod(
        this, [done = std::move(done), failure = std::move(failure)] { done(failure); },
        Qt::QueuedConnection);
}

SavedClipboard TextOutputService::saveClipboard()
{
    SavedClipboard saved;
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data)
        return saved;
    for (const QString &format : formatsToSave(data->formats())) {
        const QByteArray bytes = data->data(format);
        if (!bytes.isEmpty())
            saved.insert(format, bytes);
    }
    return saved;
}

void TextOutputService::restoreClipboard(const SavedClipboard &saved)
{
    if (saved.isEmpty())
        return;
    auto *data = new QMimeData;
    for (const auto &[format, bytes] : saved.entries())
        data->setData(format, bytes);
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

void TextOutputService::copyToClipboard(const QString &text)
{
    // Replacing the data replaces every format the clipboard held.
    auto *data = new QMimeData;
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

void TextOutputService::simulatePaste()
{
    if (m_keys)
        m_keys->sendPaste();
}

} // namespace vesper
