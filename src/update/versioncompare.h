#pragma once

#include <QString>

namespace vesper {

/// Compares two dotted version strings number by number: -1 when `a` comes
/// before `b`, 0 when they are the same, 1 when `a` comes after. Empty pieces
/// and pieces that are not whole base-10 numbers are dropped (not read as 0);
/// a shorter list is padded with zeros ("1.0" equals "1.0.0").
int compareVersions(const QString &a, const QString &b);

} // namespace vesper
