#pragma once

#include <QString>

namespace vesper::test {

/// Points HOME and the XDG folders at a fresh temporary directory (with a
/// Desktop folder), so tests never touch the real user's files or settings.
/// Returns the new home directory.
QString isolateEnvironment();

/// The isolated home made by isolateEnvironment().
QString testHome();

} // namespace vesper::test
