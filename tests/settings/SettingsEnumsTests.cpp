/*
 * Checks how grid click settings resolve to marks and how the settings enums convert to and from
 * text. resolvedAction combines a right-click setting with the left-click one, while
 * asGridClickAction narrows a double-click setting to a mark or to nullopt. Picked cases come
 * first, then loops over allCases that compare toString values, so a mark must have the same text
 * in each of the grid enums.
 */
#include "settings/SettingsEnums.h"

#include <gtest/gtest.h>

namespace {

using R = GridRightClickResolved;

TEST(GridActions, ResolvedAction)
{
    struct Case {
        GridRightClickAction action;
        GridClickAction left;
        R expected;
    };
    // The left action matters only for sameAsLeftClick: with star2 on the left the right click
    // clears star2, and with none there is nothing to clear. A mark of its own is applied whatever
    // the left click does, even when both are tag.
    const Case cases[] {
        { GridRightClickAction::sameAsLeftClick, GridClickAction::star2, R::clear(GridClickAction::star2) },
        { GridRightClickAction::sameAsLeftClick, GridClickAction::tag, R::clear(GridClickAction::tag) },
        { GridRightClickAction::sameAsLeftClick, GridClickAction::none, R::nothing() },
        { GridRightClickAction::none, GridClickAction::tag, R::nothing() },
        { GridRightClickAction::purple, GridClickAction::none, R::apply(GridClickAction::purple) },
        { GridRightClickAction::purple, GridClickAction::red, R::apply(GridClickAction::purple) },
        { GridRightClickAction::tag, GridClickAction::tag, R::apply(GridClickAction::tag) },
        { GridRightClickAction::star0, GridClickAction::reject, R::apply(GridClickAction::star0) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolvedAction(c.action, c.left), c.expected) << toString(c.action).toStdString();

    // Every mark case applies the GridClickAction of the same name.
    for (GridRightClickAction a : allCases<GridRightClickAction>()) {
        // With none on the left, sameAsLeftClick resolves to nothing as well, which is why it
        // shares a branch with none.
        const R r = resolvedAction(a, GridClickAction::none);
        if (a == GridRightClickAction::sameAsLeftClick || a == GridRightClickAction::none) {
            EXPECT_EQ(r, R::nothing());
        } else {
            EXPECT_EQ(r.kind, R::Kind::apply);
            EXPECT_EQ(toString(r.action), toString(a));
        }
    }
}

TEST(GridActions, DoubleClickAsClickAction)
{
    EXPECT_EQ(asGridClickAction(GridDoubleClickAction::preview), std::nullopt);
    EXPECT_EQ(asGridClickAction(GridDoubleClickAction::develop), std::nullopt);
    EXPECT_EQ(asGridClickAction(GridDoubleClickAction::doNothing), std::nullopt);
    EXPECT_EQ(asGridClickAction(GridDoubleClickAction::green), GridClickAction::green);
    for (GridDoubleClickAction a : allCases<GridDoubleClickAction>())
        if (const auto mark = asGridClickAction(a)) {
            EXPECT_EQ(toString(*mark), toString(a));
        }
}

TEST(SettingsEnums, RawValuesRoundTripInOrder)
{
    EXPECT_EQ(allCases<GridClickAction>().size(), 14u);
    EXPECT_EQ(allCases<GridRightClickAction>().size(), 15u);
    EXPECT_EQ(allCases<GridDoubleClickAction>().size(), 16u);
    EXPECT_EQ(allCases<GridClickAction>().front(), GridClickAction::none);
    EXPECT_EQ(allCases<GridDoubleClickAction>().back(), GridDoubleClickAction::doNothing);
    EXPECT_EQ(toString(PreviewLabelColor::purple), QStringLiteral("Purple"));
    EXPECT_EQ(toString(AmbientSound::cosmicScapes), QStringLiteral("Brown-Noise-cosmic-scapes"));
    EXPECT_EQ(toString(KlaxonSound::klaxon1), QStringLiteral("klaxon-1"));
    for (auto e : allCases<GridDoubleClickAction>())
        EXPECT_EQ(fromString<GridDoubleClickAction>(toString(e)), e);
    // Matching is exact: "Backup" differs in case and the empty text names no tab, so both give
    // nullopt.
    EXPECT_EQ(fromString<SettingsTab>(u"backup"), SettingsTab::backup);
    EXPECT_EQ(fromString<SettingsTab>(u"Backup"), std::nullopt);
    EXPECT_EQ(fromString<SettingsTab>(u""), std::nullopt);
    // With a second argument, fromString returns that argument for text it does not recognise.
    EXPECT_EQ(fromString<ExportMode>(u"copyonly", ExportMode::lightroomOnly), ExportMode::lightroomOnly);
}

} // namespace
