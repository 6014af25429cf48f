#include "update/archivestager.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace vesper {

namespace {

using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using ArchiveWriter = std::unique_ptr<archive, decltype(&archive_write_free)>;

ArchiveReader openReader(const QString &path, QString *error)
{
    ArchiveReader reader(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), 64 * 1024) !=
        ARCHIVE_OK) {
        *error = QString::fromLocal8Bit(archive_error_string(reader.get()));
        return ArchiveReader(nullptr, archive_read_free);
    }
    return reader;
}

QString memberName(archive_entry *entry)
{
    const char *utf8 = archive_entry_pathname_utf8(entry);
    return utf8 ? QString::fromUtf8(utf8) : QString::fromLocal8Bit(archive_entry_pathname(entry));
}

QString normalised(const QString &member)
{
    QString path = member;
    while (path.startsWith(QLatin1String("./")))
        path.remove(0, 2);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Why `entry` may not be unpacked, or nothing when it may.
std::optional<QString> refusal(archive_entry *entry)
{
    const QString name = memberName(entry);
    if (normalised(name) == QLatin1String(".") || normalised(name).isEmpty())
        return std::nullopt; // the archive's root itself
    if (!isSafeMemberPath(name))
        return QStringLiteral("chemin interdit dans l'archive : %1").arg(name);
    if (const char *hardlink = archive_entry_hardlink(entry)) {
        // A second name for a member already unpacked.
        if (!isSafeMemberPath(QString::fromUtf8(hardlink)))
            return QStringLiteral("lien vers l'extérieur dans l'archive : %1").arg(name);
        return std::nullopt;
    }
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
        break;
    case AE_IFLNK: {
        const char *target = archive_entry_symlink(entry);
        if (!target || !isSafeLinkTarget(name, QString::fromUtf8(target)))
            return QStringLiteral("lien vers l'extérieur dans l'archive : %1").arg(name);
        break;
    }
    default:
        return QStringLiteral("type de fichier interdit dans l'archive : %1").arg(name);
    }
    return std::nullopt;
}

} // namespace

bool isSafeMemberPath(const QString &member)
{
    if (member.isEmpty() || member.startsWith(QLatin1Char('/')))
        return false;
    const QStringList parts = member.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    for (const QString &part : parts) {
        if (part == QLatin1String(".."))
            return false;
    }
    return true;
}

bool isSafeLinkTarget(const QString &member, const QString &target)
{
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')))
        return false;
    // The folder the link sits in, then the target's steps from there. The
    // link's own folder may be reached through ".." but never its parent.
    QStringList place = normalised(member).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!place.isEmpty())
        place.removeLast();
    for (const QString &part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (place.isEmpty())
                return false;
            place.removeLast();
        } else {
            place.append(part);
        }
    }
    return true;
}

std::optional<QString> stageArchive(const QString &archivePath, const QString &stagingDir)
{
    const QString root = QFileInfo(stagingDir).canonicalFilePath();
    if (root.isEmpty())
        return QStringLiteral("dossier de préparation introuvable : %1").arg(stagingDir);

    // First pass: every member is checked before a single byte is written.
    QString error;
    {
        ArchiveReader reader = openReader(archivePath, &error);
        if (!reader)
            return error;
        archive_entry *entry = nullptr;
        int status = ARCHIVE_OK;
        while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
            if (auto why = refusal(entry))
                return why;
            archive_read_data_skip(reader.get());
        }
        if (status != ARCHIVE_EOF)
            return QString::fromLocal8Bit(archive_error_string(reader.get()));
    }

    // Second pass: unpack below the staging folder, never through a link.
    ArchiveReader reader = openReader(archivePath, &error);
    if (!reader)
        return error;
    ArchiveWriter writer(archive_write_disk_new(), archive_write_free);
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_NO_OVERWRITE);
    const QByteArray base = QFile::encodeName(root) + '/';
    archive_entry *entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const QString name = normalised(memberName(entry));
        if (name.isEmpty() || name == QLatin1String("."))
            continue;
        if (refusal(entry)) // the archive changed between the passes
            return QStringLiteral("archive modifiée pendant l'extraction");
        archive_entry_set_pathname(entry, (base + QFile::encodeName(name)).constData());
        if (const char *hardlink = archive_entry_hardlink(entry)) {
            const QByteArray target =
                base + QFile::encodeName(normalised(QString::fromUtf8(hardlink)));
            archive_entry_set_hardlink(entry, target.constData());
        }
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return QString::fromLocal8Bit(archive_error_string(writer.get()));
        if (archive_entry_size(entry) > 0) {
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int r = ARCHIVE_OK;
            while ((r = archive_read_data_block(reader.get(), &block, &size, &offset)) ==
                   ARCHIVE_OK) {
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                    return QString::fromLocal8Bit(archive_error_string(writer.get()));
            }
            if (r != ARCHIVE_EOF)
                return QString::fromLocal8Bit(archive_error_string(reader.get()));
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return QString::fromLocal8Bit(archive_error_string(writer.get()));
    }
    if (status != ARCHIVE_EOF)
        return QString::fromLocal8Bit(archive_error_string(reader.get()));
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return QString::fromLocal8Bit(archive_error_string(writer.get()));
    return std::nullopt;
}

} // namespace vesper
