#pragma once

#include <QString>
#include <QStringList>

namespace vesper {

/// The install helper, a bash script with fixed text. Its inputs come as
/// arguments, never inside its text:
///   $1  the process id of the running Vesper, waited for until it has ended
///   $2  APP, the installed application (the folder holding bin/vesper)
///   $3  STAGED, the unpacked new version
/// It moves every file of STAGED into APP, the files it replaces going first
/// to APP/.vesper-update-old (and back into place if any move fails), starts
/// the new bin/vesper detached, then removes the old files, STAGED and itself.
/// Files of APP that STAGED does not hold (downloaded models) stay.
QString installScriptText();

/// The arguments for /bin/bash that run `script` with those inputs.
QStringList installScriptArguments(const QString &script, qint64 pid, const QString &app,
                                   const QString &staged);

/// Name of the folder, inside APP, that holds the replaced files meanwhile.
inline constexpr char kOldFilesFolder[] = ".vesper-update-old";

} // namespace vesper
