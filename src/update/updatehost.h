#pragma once

#include <QString>
#include <QStringList>

namespace vesper {

/// What the updater needs from the running process, behind an interface so
/// that a test can install into a folder of its own and keep running.
class UpdateHost
{
public:
    virtual ~UpdateHost() = default;
    /// The installed application: the folder holding bin/vesper.
    virtual QString applicationDir() const = 0;
    /// The process the install helper waits for.
    virtual qint64 processId() const = 0;
    /// Starts `program` with `arguments`, detached; false when it cannot start.
    virtual bool startDetached(const QString &program, const QStringList &arguments) = 0;
    /// Ends the application (the install helper is waiting for that).
    virtual void quit() = 0;
};

/// The real host: the prefix of this executable, this process, QProcess and
/// QCoreApplication::quit().
class ProcessUpdateHost : public UpdateHost
{
public:
    QString applicationDir() const override;
    qint64 processId() const override;
    bool startDetached(const QString &program, const QStringList &arguments) override;
    void quit() override;
};

} // namespace vesper
