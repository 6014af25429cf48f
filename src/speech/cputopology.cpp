#include "speech/cputopology.h"

#include <QFile>
#include <QString>

#include <sched.h>

#include <algorithm>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace vesper {

namespace {

std::optional<int> readNumber(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const int value = file.readAll().trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

int countPhysicalCores(const std::vector<LogicalCpu> &cpus)
{
    std::set<std::pair<int, int>> cores;
    for (const LogicalCpu &cpu : cpus)
        cores.emplace(cpu.package, cpu.core);
    return std::max(1, static_cast<int>(cores.size()));
}

int availablePhysicalCores()
{
    const int logical = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return logical;
    std::vector<LogicalCpu> cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (!CPU_ISSET(i, &set))
            continue;
        const QString base = QStringLiteral("/sys/devices/system/cpu/cpu%1/topology/").arg(i);
        const auto package = readNumber(base + QStringLiteral("physical_package_id"));
        const auto core = readNumber(base + QStringLiteral("core_id"));
        if (!package || !core)
            return std::max(1, std::min(logical, CPU_COUNT(&set)));
        cpus.push_back({*package, *core});
    }
    return countPhysicalCores(cpus);
}

} // namespace vesper
