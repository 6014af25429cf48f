#pragma once

#include <QStringList>

namespace vesper {

/// `vesper doctor`: what a bug report needs — the session and desktop, the
/// back ends chosen for the hotkey, the paste and the clipboard and why, the
/// sound server and default microphone, the model and its engine, the
/// permissions, the versions — and for each missing piece, its fix. Needs no
/// running instance. Returns 0 when everything needed is there, else 1.
int runDoctorCommand(const QStringList &args);

} // namespace vesper
