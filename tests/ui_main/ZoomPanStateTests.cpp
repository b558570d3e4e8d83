// The zoom model's operations as a table of starting states, calls and results.
#include "ui/image/ZoomPanState.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>

// Each row puts a fresh zoom model into a known fit mode, factor and pan, makes one call and
// compares all of that state afterwards. The rows pin down the factor's range of 0.1 to 8, the
// handling of non-finite input and which calls clear the pan. A second test checks the state of an
// untouched model.
TEST(ZoomPanState, Operations)
{
    struct Row {
        const char* name;
        bool fit;
        double factor;
        std::function<void(ZoomPanState&)> call;
        bool fitAfter;
        double factorAfter;
        bool panCleared;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Limits apply after multiplying: 0.2 * 0.1 = 0.02 becomes 0.1, and 6.0 * 2.0 = 12 becomes
    // 8.0. Toggling back to fit keeps the factor, and a pinch from fit mode starts at the stored
    // factor, so 2.0 * 1.5 gives 3.0.
    const std::vector<Row> rows {
        { "toggle from fit zooms", true, 1.0, [](auto& z) { z.toggleFit(1.5); }, false, 1.5, false },
        { "toggle while zoomed fits, pan cleared", false, 2.0, [](auto& z) { z.toggleFit(1.5); }, true, 2.0, true },
        { "toggle to a zero factor clamps", true, 1.0, [](auto& z) { z.toggleFit(0.0); }, false, 0.1, false },
        { "toggle to a huge factor clamps", true, 1.0, [](auto& z) { z.toggleFit(50.0); }, false, 8.0, false },
        { "toggle to a non-finite factor is 1", true, 1.0, [inf](auto& z) { z.toggleFit(inf); }, false, 1.0, false },
        { "pinch out", true, 2.0, [](auto& z) { z.applyMagnification(0.5); }, false, 3.0, false },
        { "pinch in stops at 0.1", false, 0.2, [](auto& z) { z.applyMagnification(-0.9); }, false, 0.1, false },
        { "pinch out stops at 8", false, 6.0, [](auto& z) { z.applyMagnification(1.0); }, false, 8.0, false },
        { "non-finite pinch leaves the factor", false, 2.0, [inf](auto& z) { z.applyMagnification(inf); }, false, 2.0, false },
        { "opt-scroll up zooms in", true, 1.0, [](auto& z) { z.applyOptScroll(-10); }, false, std::pow(1.008, 10), false },
        { "opt-scroll down zooms out", false, 1.0, [](auto& z) { z.applyOptScroll(10); }, false, std::pow(1.008, -10), false },
        { "opt-scroll stops at 8", false, 7.9, [](auto& z) { z.applyOptScroll(-1000); }, false, 8.0, false },
        { "reset pan keeps zoom", false, 2.0, [](auto& z) { z.resetPan(); }, false, 2.0, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZoomPanState z;
        z.setIsFitMode(row.fit);
        z.setFactor(row.factor);
        // Both offsets start away from zero; otherwise a call that failed to clear them would go
        // unnoticed.
        z.setPanOffset(QSizeF(30, -20));
        z.baseOffset = QSizeF(30, -20);
        row.call(z);
        EXPECT_EQ(z.isFitMode(), row.fitAfter);
        EXPECT_NEAR(z.factor(), row.factorAfter, 1e-9);
        // Comparing with the flag checks both directions: rows marked false fail if the call
        // wrongly resets the pan.
        EXPECT_EQ(z.panOffset() == QSizeF(0, 0), row.panCleared);
        EXPECT_EQ(z.baseOffset == QSizeF(0, 0), row.panCleared);
    }
}

TEST(ZoomPanState, StartsFitted)
{
    ZoomPanState z;
    EXPECT_TRUE(z.isFitMode());
    EXPECT_EQ(z.factor(), 1.0);
    EXPECT_EQ(z.panOffset(), QSizeF(0, 0));
}
