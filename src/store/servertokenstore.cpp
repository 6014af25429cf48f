// libsecret (GLib) first: its headers name fields `signals`.
#include <libsecret/secret.h>

#include "store/servertokenstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesper {

namespace {

const SecretSchema *tokenSchema()
{
    static const SecretSchema schema = {
        "org.vesper.TranscriptionServer",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

constexpr const char *kPurpose = "transcription-server-token";

/// Whether a session bus is there to ask: its address, or the usual socket.
/// GLib would otherwise try to start one of its own (autolaunch).
bool sessionBusPresent()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

QString takeError(GError *error)
{
    const QString text = error ? QString::fromUtf8(error->message) : QString();
    if (error)
        g_error_free(error);
    return text;
}

} // namespace

ServerTokenStore::ServerTokenStore(QString filePath, bool useSecretService)
    : m_filePath(std::move(filePath))
    , m_useSecretService(useSecretService && sessionBusPresent())
{
}

QString ServerTokenStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Vesper/server-token");
}

bool ServerTokenStore::writeFile(const QString &token, QString *error) const
{
    const QFileInfo info(m_filePath);
    if (!QDir().mkpath(info.absolutePath())) {
        if (error)
            *error = QStringLiteral("dossier %1 impossible à créer").arg(info.absolutePath());
        return false;
    }
    // Made owner-only from its first byte, then renamed over the old one.
    const QByteArray temp = QFile::encodeName(m_filePath + QStringLiteral(".tmp"));
    ::unlink(temp.constData());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    bool ok = fd >= 0;
    int failure = errno;
    if (ok) {
        const QByteArray bytes = token.toUtf8();
        ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 &&
             ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size() &&
             ::fsync(fd) == 0;
        failure = errno;
        ok = (::close(fd) == 0) && ok;
        ok = ok && ::rename(temp.constData(), QFile::encodeName(m_filePath).constData()) == 0;
        if (!ok)
            failure = errno;
    }
    if (!ok) {
        ::unlink(temp.constData());
        if (error)
            *error = QStringLiteral("fichier %1 : %2")
                         .arg(m_filePath, QString::fromLocal8Bit(std::strerror(failure)));
    }
    return ok;
}

std::optional<ServerTokenStore::Place> ServerTokenStore::save(const QString &token,
                                                              QString *error) const
{
    if (token.isEmpty()) {
        if (m_useSecretService) {
            GError *err = nullptr;
            secret_password_clear_sync(tokenSchema(), nullptr, &err, "purpose", kPurpose, nullptr);
            takeError(err);
        }
        QFile::remove(m_filePath);
        return Place::None;
    }
    if (m_useSecretService) {
        GError *err = nullptr;
        const QByteArray secret = token.toUtf8();
        if (secret_password_store_sync(tokenSchema(), SECRET_COLLECTION_DEFAULT,
                                       "Vesper — jeton du serveur de transcription",
                                       secret.constData(), nullptr, &err, "purpose", kPurpose,
                                       nullptr)) {
            // Only one place holds it.
            QFile::remove(m_filePath);
            return Place::SecretService;
        }
        takeError(err);
    }
    if (writeFile(token, error))
        return Place::File;
    return std::nullopt;
}

std::pair<QString, ServerTokenStore::Place> ServerTokenStore::load() const
{
    if (m_useSecretService) {
        GError *err = nullptr;
        gchar *secret =
            secret_password_lookup_sync(tokenSchema(), nullptr, &err, "purpose", kPurpose, nullptr);
        takeError(err);
        if (secret) {
            const QString token = QString::fromUtf8(secret);
            secret_password_free(secret);
            return {token, Place::SecretService};
        }
    }
    // Only a file of ours that no one else can read is believed.
    struct stat st {
    };
    const QByteArray path = QFile::encodeName(m_filePath);
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {QString(), Place::None};
    QString token;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & (S_IRWXG | S_IRWXO)) == 0) {
        QFile file;
        if (file.open(fd, QIODevice::ReadOnly))
            token = QString::fromUtf8(file.read(4096)).trimmed();
    }
    ::close(fd);
    return {token, token.isEmpty() ? Place::None : Place::File};
}

} // namespace vesper
