#include "update/updatehost.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QProcess>

namespace vesper {

QString ProcessUpdateHost::applicationDir() const
{
    // The executable's real path (symbolic links resolved) is <APP>/bin/vesper.
    QDir dir(QCoreApplication::applicationDirPath());
    dir.cdUp();
    return dir.canonicalPath();
}

qint64 ProcessUpdateHost::processId() const
{
    return QCoreApplication::applicationPid();
}

bool ProcessUpdateHost::startDetached(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

void ProcessUpdateHost::quit()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

} // namespace vesper
