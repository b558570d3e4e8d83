/*
 * Lifts the soft open-file limit to the hard one, a step that needs no privilege, and reports the
 * limit then in force.
 */
#include "platform/ProcessLimits.h"

#include <limits>
#include <sys/resource.h>

namespace ProcessLimits {

std::optional<qint64> raiseOpenFileLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::nullopt;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // When the call fails, `limit` keeps the old values, so the answer stays true.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<qint64>::max() : qint64(limit.rlim_cur);
}

} // namespace ProcessLimits
