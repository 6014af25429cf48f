#include "update/updatestate.h"

namespace vesper {

UpdateState UpdateState::updateAvailable(const QString &version, const QString &notes,
                                         qint64 sizeBytes)
{
    UpdateState s = of(Kind::UpdateAvailable);
    s.version = version;
    s.notes = notes;
    s.sizeBytes = sizeBytes;
    return s;
}

UpdateState UpdateState::downloading(double progress)
{
    UpdateState s = of(Kind::Downloading);
    s.progress = progress;
    return s;
}

UpdateState UpdateState::error(const QString &message)
{
    UpdateState s = of(Kind::Error);
    s.message = message;
    return s;
}

QString UpdateState::kindName() const
{
    switch (kind) {
    case Kind::Idle:
        return QStringLiteral("idle");
    case Kind::Checking:
        return QStringLiteral("checking");
    case Kind::UpToDate:
        return QStringLiteral("upToDate");
    case Kind::UpdateAvailable:
        return QStringLiteral("updateAvailable");
    case Kind::Downloading:
        return QStringLiteral("downloading");
    case Kind::Verifying:
        return QStringLiteral("verifying");
    case Kind::ReadyToInstall:
        return QStringLiteral("readyToInstall");
    case Kind::Installing:
        return QStringLiteral("installing");
    case Kind::Error:
        return QStringLiteral("error");
    }
    return {};
}

QString UpdateState::debugText() const
{
    switch (kind) {
    case Kind::UpdateAvailable:
        return QStringLiteral("updateAvailable(%1, \"%2\", %3)").arg(version, notes).arg(sizeBytes);
    case Kind::Downloading:
        return QStringLiteral("downloading(%1)").arg(progress);
    case Kind::Error:
        return QStringLiteral("error(\"%1\")").arg(message);
    default:
        return kindName();
    }
}

bool UpdateState::operator==(const UpdateState &other) const
{
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Kind::UpdateAvailable:
        return version == other.version && notes == other.notes && sizeBytes == other.sizeBytes;
    case Kind::Downloading:
        return progress == other.progress;
    case Kind::Error:
        return message == other.message;
    default:
        return true;
    }
}

} // namespace vesper
