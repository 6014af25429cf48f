#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace vesper::test {

/// Points HOME and the XDG folders at a fresh temporary directory (with a
/// Desktop folder), so tests never touch the real user's files or settings.
/// Returns the new home directory.
QString isolateEnvironment();

/// The isolated home made by isolateEnvironment().
QString testHome();

/// Whether a Vesper process a test starts finds a settings file.
enum class FirstStart { Done, NotYet };

/// The environment of a Vesper process a test starts: this process's, with
/// HOME and the XDG folders under `home` (made; the runtime folder is
/// `home`/run, owner-only), no sound server (PULSE_SERVER names a socket
/// that does not exist) and the X11 platform. FirstStart::Done writes a
/// settings file as after a first start, so no "Premiers pas" window opens.
QProcessEnvironment vesperEnvironment(const QString &home,
                                      FirstStart firstStart = FirstStart::Done);

} // namespace vesper::test
