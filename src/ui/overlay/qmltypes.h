#pragma once

namespace vesper {

/// Registers Vesper's C++ view types under the QML module "Vesper" (import
/// Vesper) and makes sure the compiled-in QML resources are loaded. Safe to
/// call more than once; every window that loads QML calls it first.
void registerQmlTypes();

} // namespace vesper
