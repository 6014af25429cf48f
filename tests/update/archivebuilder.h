#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace vesper::test {

/// One member of a test archive.
struct ArchiveMember {
    enum class Type { File, Folder, Symlink, Hardlink };

    ArchiveMember(QString name, QByteArray content = {}, int mode = 0644, Type type = Type::File,
                  QString linkTarget = {})
        : name(std::move(name))
        , content(std::move(content))
        , mode(mode)
        , type(type)
        , linkTarget(std::move(linkTarget))
    {
    }

    QString name;
    QByteArray content; ///< regular files
    int mode = 0644;
    Type type = Type::File;
    QString linkTarget; ///< links
};

/// Writes a gzip-compressed tar archive holding `members`, in order.
bool writeTarGz(const QString &path, const QList<ArchiveMember> &members);

/// The smallest installable tree: bin/vesper (a shell script that writes its
/// own path to $VESPER_TEST_MARKER) and a marker file.
QList<ArchiveMember> minimalRelease(const QByteArray &marker);

} // namespace vesper::test
