// The content column's pure geometry, as a table.
#include "ui/main/ContentGeometry.h"

#include <gtest/gtest.h>

// Checks that the mode area's minimum height drops by exactly the strips' height and stays within
// 0 to 600.
TEST(ContentGeometry, TheModeAreaGivesWayToTheStripsUnderTheHeader)
{
    struct Row {
        int strips;
        int minimumHeight;
    };
    // 600 - 41 gives 559; 600 - 900 stops at 0, and -30 counts as no strips rather than giving
    // 630.
    for (const Row& row : { Row { 0, 600 }, Row { 40, 560 }, Row { 41, 559 }, Row { 600, 0 }, Row { 900, 0 },
                            Row { -30, 600 } }) {
        SCOPED_TRACE(row.strips);
        EXPECT_EQ(ContentGeometry::modeAreaMinimumHeight(row.strips), row.minimumHeight);
    }
    EXPECT_EQ(ContentGeometry::modeAreaMinimum, QSize(900, 600));
}
