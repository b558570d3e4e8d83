#pragma once
// Limits of the process that the system sets low by default. Any thread; meant for the start.
#include <QtGlobal>
#include <optional>

namespace ProcessLimits {

// Raises the soft limit on open files to the hard limit, so that many files and connections
// at once never meet the distribution's low default. Answers the soft limit in force
// afterwards; nothing when it cannot be read.
std::optional<qint64> raiseOpenFileLimit();

} // namespace ProcessLimits
