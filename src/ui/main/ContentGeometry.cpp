/*
 * Works out the height left after strips.
 */
#include "ui/main/ContentGeometry.h"

#include <algorithm>

namespace ContentGeometry {

int modeAreaMinimumHeight(int stripsHeight)
{
    // Negative input counts as zero: -20 still gives 600.
    return std::max(0, modeAreaMinimum.height() - std::max(0, stripsHeight));
}

} // namespace ContentGeometry
