// The toolkit's clipboard as the paste path's clipboard back end.
#include "output/clipboardaccess.h"

#include "output/x11/x11selectionowner.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSet>

namespace vesper {

// Entries keep the order in which they were first inserted. A repeated format replaces its bytes
// in place rather than adding a second entry.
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
    // This first pass picks the single image to keep. It stops at image/png, and otherwise
    // remembers the first image it meets.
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

namespace {

// Returns an empty save when the clipboard has no data for this mode. Formats whose bytes come
// back empty are left out.
SavedClipboard saveMode(QClipboard::Mode mode)
{
    SavedClipboard saved;
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(mode);
    if (!data)
        return saved;
    for (const QString &format : formatsToSave(data->formats())) {
        const QByteArray bytes = data->data(format);
        if (!bytes.isEmpty())
            saved.insert(format, bytes);
    }
    return saved;
}

// The clipboard takes ownership of the QMimeData it is given, so the new object is not deleted
// here.
void setTextOf(QClipboard::Mode mode, const QString &text)
{
    // Replacing the data replaces every format the clipboard held.
    auto *data = new QMimeData;
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data, mode);
}

void restoreMode(QClipboard::Mode mode, const SavedClipboard &saved)
{
    // An empty save writes nothing, so the clipboard keeps whatever it holds at that moment.
    if (saved.isEmpty())
        return;
    auto *data = new QMimeData;
    for (const auto &[format, bytes] : saved.entries())
        data->setData(format, bytes);
    QGuiApplication::clipboard()->setMimeData(data, mode);
}

/// What our own selection owner serves, saved as the toolkit would save it.
std::optional<SavedClipboard> savedFromOwner(X11SelectionOwner *owner, bool primary)
{
    // servedText gives text only while our own owner still holds that selection. When it does not,
    // the callers ask the toolkit instead.
    if (!owner)
        return std::nullopt;
    const std::optional<QString> text = owner->servedText(primary);
    if (!text)
        return std::nullopt;
    SavedClipboard saved;
    saved.insert(QStringLiteral("text/plain"), text->toUtf8());
    return saved;
}

class QtClipboardAccess : public ClipboardAccess
{
public:
    // The saved clipboard is reused as the restore value for the CLIPBOARD selection.
    SavedClipboard save() override
    {
        // The toolkit would ask our own owner and wait for an answer this
        // thread cannot give while it waits.
        if (auto own = savedFromOwner(selectionOwner(), false))
            return *own;
        return saveMode(QClipboard::Clipboard);
    }
    void setText(const QString &text) override { setTextOf(QClipboard::Clipboard, text); }
    void restore(const SavedClipboard &saved) override
    {
        restoreMode(QClipboard::Clipboard, saved);
    }

    // PRIMARY is offered only where the toolkit supports a selection. When there is no owner, or
    // it takes none of the selections, the base class's offer is used instead.
    void offerText(const QString &text, bool primaryToo, ReadObserver onRead) override
    {
        primaryToo = primaryToo && hasPrimarySelection();
        X11SelectionOwner *owner = selectionOwner();
        // A TARGETS request counts as a query for the available formats. Any other target that was
        // answered counts as a read of the text itself.
        if (owner && owner->offer(text, primaryToo, [onRead](const QString &target) {
                if (onRead)
                    onRead(target == QLatin1String("TARGETS") ? ReadKind::Query : ReadKind::Text);
            }))
            return;
        // No X11 display of our own: the text is set, its reads are not seen.
        ClipboardAccess::offerText(text, primaryToo, std::move(onRead));
    }

    bool hasPrimarySelection() const override
    {
        return QGuiApplication::clipboard()->supportsSelection();
    }
    // This mirrors save() for PRIMARY, with the same reason for asking our own owner first.
    SavedClipboard savePrimary() override
    {
        if (auto own = savedFromOwner(selectionOwner(), true))
            return *own;
        return saveMode(QClipboard::Selection);
    }
    void setPrimaryText(const QString &text) override { setTextOf(QClipboard::Selection, text); }
    void restorePrimary(const SavedClipboard &saved) override
    {
        restoreMode(QClipboard::Selection, saved);
    }

private:
    /// Made at the first use, on the toolkit's own X11 display only.
    X11SelectionOwner *selectionOwner()
    {
        // Creation is tried only once. If it fails, including on platforms other than xcb, every
        // later call returns null without trying again.
        if (!m_ownerTried) {
            m_ownerTried = true;
            if (QGuiApplication::platformName() == QLatin1String("xcb")) {
                // The owner opens a connection of its own rather than using the toolkit's.
                m_owner = std::make_unique<X11SelectionOwner>();
                if (!m_owner->isValid())
                    m_owner.reset();
            }
        }
        return m_owner.get();
    }

    bool m_ownerTried = false;
    std::unique_ptr<X11SelectionOwner> m_owner;
};

} // namespace

std::unique_ptr<ClipboardAccess> makeQtClipboardAccess()
{
    return std::make_unique<QtClipboardAccess>();
}

} // namespace vesper
