#include "archivebuilder.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace vesper::test {

bool writeTarGz(const QString &path, const QList<ArchiveMember> &members)
{
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                   archive_write_free);
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    if (archive_write_open_filename(writer.get(), QFile::encodeName(path).constData()) !=
        ARCHIVE_OK)
        return false;
    for (const ArchiveMember &m : members) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            archive_entry_free);
        archive_entry_set_pathname(entry.get(), m.name.toUtf8().constData());
        archive_entry_set_perm(entry.get(), static_cast<mode_t>(m.mode));
        switch (m.type) {
        case ArchiveMember::Type::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), m.content.size());
            break;
        case ArchiveMember::Type::Folder:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case ArchiveMember::Type::Symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), m.linkTarget.toUtf8().constData());
            break;
        case ArchiveMember::Type::Hardlink:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink(entry.get(), m.linkTarget.toUtf8().constData());
            break;
        }
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            return false;
        if (m.type == ArchiveMember::Type::File && !m.content.isEmpty() &&
            archive_write_data(writer.get(), m.content.constData(),
                               static_cast<size_t>(m.content.size())) != m.content.size())
            return false;
    }
    return archive_write_close(writer.get()) == ARCHIVE_OK;
}

QList<ArchiveMember> minimalRelease(const QByteArray &marker)
{
    return {
        {QStringLiteral("./bin/"), {}, 0755, ArchiveMember::Type::Folder, {}},
        {QStringLiteral("./bin/vesper"),
         "#!/bin/sh\nprintf '%s' \"$0\" > \"$VESPER_TEST_MARKER\"\n",
         0755,
         ArchiveMember::Type::File,
         {}},
        {QStringLiteral("./share/vesper/marker"), marker, 0644, ArchiveMember::Type::File, {}},
    };
}

} // namespace vesper::test
