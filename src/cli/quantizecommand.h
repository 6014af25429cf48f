#pragma once

#include <QStringList>

namespace vesper {

/// `vesper quantize --type q8_0|q5_0 IN OUT`: writes a quantized copy of the
/// Whisper or Parakeet model IN to OUT (OUT replaced only once the new file
/// passes the model file check and loads). Needs a QCoreApplication.
int runQuantizeCommand(const QStringList &args);

} // namespace vesper
