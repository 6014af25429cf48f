#pragma once

#include <vector>

namespace vesper {

/// One logical processor as the kernel describes it.
struct LogicalCpu {
    int package = 0; ///< physical_package_id (the socket)
    int core = 0;    ///< core_id within the package
};

/// How many physical cores the logical processors belong to (hyper-threads
/// of one core count once); at least 1.
int countPhysicalCores(const std::vector<LogicalCpu> &cpus);

/// The physical cores this process may run on: the processors of its
/// affinity mask, grouped by core through /sys; the logical count when the
/// topology cannot be read. At least 1.
int availablePhysicalCores();

} // namespace vesper
