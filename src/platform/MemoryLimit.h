#pragma once
// How much memory this process may use: the machine's physical memory and the memory limit
// of the process's control group, where one is set.
#include <QString>
#include <optional>

namespace MemoryLimit {

// Physical memory in bytes (0 when unknown).
qint64 physicalMemory();

// The lowest memory limit on the process's cgroup and its ancestors: "memory.max" (cgroup v2)
// or "memory.limit_in_bytes" of the memory controller (v1). nullopt when no limit is set or
// the files cannot be read. The roots are parameters for tests.
std::optional<qint64> cgroupLimit(const QString& procSelfCgroup = QStringLiteral("/proc/self/cgroup"),
                                  const QString& cgroupRoot = QStringLiteral("/sys/fs/cgroup"));

} // namespace MemoryLimit
