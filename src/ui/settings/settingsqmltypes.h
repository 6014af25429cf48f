#pragma once

namespace vesper {

/// Registers the settings window's C++ view types under the QML module
/// "Vesper.Settings" (import Vesper.Settings). Safe to call more than once.
void registerSettingsQmlTypes();

} // namespace vesper
