#pragma once

#include <QMetaType>
#include <QString>

namespace vesper {

/// Where the self-updater stands. Compared by value: two states are equal when
/// their kinds and all the values of that kind are equal.
struct UpdateState {
    enum class Kind {
        Idle,            ///< nothing known yet
        Checking,        ///< manifest request running
        UpToDate,        ///< the running version is the newest offered
        UpdateAvailable, ///< version, notes, sizeBytes
        Downloading,     ///< progress, 0 to 1
        Verifying,       ///< checksum and signature being checked
        ReadyToInstall,  ///< archive downloaded and verified
        Installing,      ///< unpacking, then handing over to the install helper
        Error,           ///< message, shown to the user
    };

    Kind kind = Kind::Idle;
    QString version;
    QString notes;
    qint64 sizeBytes = 0;
    double progress = 0.0;
    QString message;

    static UpdateState of(Kind kind)
    {
        UpdateState s;
        s.kind = kind;
        return s;
    }
    static UpdateState idle() { return {}; }
    static UpdateState checking() { return of(Kind::Checking); }
    static UpdateState upToDate() { return of(Kind::UpToDate); }
    static UpdateState updateAvailable(const QString &version, const QString &notes,
                                       qint64 sizeBytes);
    static UpdateState downloading(double progress);
    static UpdateState verifying() { return of(Kind::Verifying); }
    static UpdateState readyToInstall() { return of(Kind::ReadyToInstall); }
    static UpdateState installing() { return of(Kind::Installing); }
    static UpdateState error(const QString &message);

    /// The kind's name as QML sees it: "idle", "checking", "upToDate", ...
    QString kindName() const;
    /// One readable line, for test output and logs.
    QString debugText() const;

    bool operator==(const UpdateState &other) const;
    bool operator!=(const UpdateState &other) const { return !(*this == other); }
};

} // namespace vesper

Q_DECLARE_METATYPE(vesper::UpdateState)
