// What the RemoteDesktop portal needs from the desktop, and the words for
// what is missing.
#include "desktop/remotedesktopneeds.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace vesper {

namespace {

bool names(const QString &desktop, QLatin1String name)
{
    const QStringList parts = desktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString pipeWireSocket()
{
    const QString remote = qEnvironmentVariable("PIPEWIRE_REMOTE");
    if (QDir::isAbsolutePath(remote))
        return remote;
    QString folder = qEnvironmentVariable("PIPEWIRE_RUNTIME_DIR");
    if (folder.isEmpty())
        folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        return {};
    return folder + QLatin1Char('/') + (remote.isEmpty() ? QStringLiteral("pipewire-0") : remote);
}

} // namespace

bool pipeWireRunning()
{
    const QByteArray path = QFile::encodeName(pipeWireSocket());
    sockaddr_un address{};
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A listening socket accepts at once; a file left by a dead server refuses.
    const bool answered =
        ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return answered;
}

bool isKdeDesktop(const QString &desktop)
{
    return names(desktop, QLatin1String("KDE"));
}

bool isGnomeDesktop(const QString &desktop)
{
    return names(desktop, QLatin1String("GNOME"));
}

QString remoteDesktopFailureCause(const QString &desktop, std::uint32_t code, bool pipeWire)
{
    if (code != 2 || pipeWire || !isKdeDesktop(desktop))
        return {};
    return QString::fromUtf8(kPipeWireMissing) + QStringLiteral(" ; ") + pipeWireFix();
}

QString pipeWireFix()
{
    return QStringLiteral("démarrer PipeWire (« systemctl --user start pipewire wireplumber »), "
                          "puis dicter à nouveau ; d'ici là, le texte reste dans le "
                          "presse-papier (Ctrl+V)");
}

QString keyboardConsentNote(const QString &desktop, std::uint32_t version)
{
    const QString lasts = version >= 2
                              ? QStringLiteral("L'accord vaut pour cette session de Vesper, et le "
                                               "bureau peut le garder pour les suivantes.")
                              : QStringLiteral("L'accord vaut jusqu'à ce que Vesper quitte ; ce "
                                               "portail le redemande au lancement suivant.");
    if (isGnomeDesktop(desktop))
        return QStringLiteral(
                   "Au premier collage, GNOME demande l'accès au clavier : cochez « Autoriser "
                   "l'interaction à distance » (« Allow remote interaction ») avant d'accepter. "
                   "Sans cette case, l'accord ne donne pas le clavier et Vesper ne peut pas "
                   "coller. ") +
               lasts;
    return QStringLiteral("Au premier collage, le bureau demande l'accès au clavier (contrôle à "
                          "distance, clavier seulement). ") +
           lasts;
}

} // namespace vesper
