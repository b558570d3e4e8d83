#pragma once
// The filter bar of the header: toggles for tagged, untagged, rejected, star ratings, colour
// labels, camera models and the file-name search, the jump to the last marked image and the
// count of shown images. It owns no filter state: every control writes the store's filter
// fields (the store applies them) and redraws from the store. By its layout width it puts
// the stars and colours inline or behind popovers, and stacks two rows when narrow.
// Main thread only.
#include "platform/Scheduler.h"
#include "ui/bars/BarPopover.h"
#include "ui/bars/BarRules.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class FilterButtonWithCount;
class FilterGroup;
class FilterToggleButton;
class ImageStore;
class KeyBindings;
class QHBoxLayout;
class QLabel;

class FilterCheckboxBar : public QWidget {
    Q_OBJECT
public:
    // The colour-label values in their order.
    static const QStringList& colours();
    static constexpr int groupGap = 10;

    // scheduler: for the search field's debounce (the shared one when null).
    FilterCheckboxBar(ImageStore& store, KeyBindings& bindings, double layoutWidth,
                      std::shared_ptr<Scheduler> scheduler = nullptr, QWidget* parent = nullptr);

    void setLayoutWidth(double width);
    double layoutWidth() const { return m_layoutWidth; }
    FilterBarLayout::Arrangement arrangement() const { return m_arrangement; }

    // The operations behind the buttons.
    void toggleTagged();
    void toggleUntagged();
    void toggleRejected();
    void toggleStar(int value);
    void toggleColour(const QString& colour);
    void openStarsPopover();
    void openColoursPopover();
    void openCameraPopover();
    void openSearchPopover();

    bool showStarsFilterPopover() const { return m_starsPopover; }
    bool showColourFilterPopover() const { return m_coloursPopover; }
    bool showCameraFilterPopover() const { return m_cameraPopover; }
    bool showSearchPopover() const { return m_searchPopover; }
    BarPopover* openPopover() const { return m_popover; }

    // Reads the store again (also run once per burst of published changes).
    void refresh();

    // For tests and screenshots: a control by its help text ("Tagged", "3 star", "Red",
    // "Filter by camera", "Search filenames"…), the holder with its number, the count text.
    FilterToggleButton* button(const QString& help) const;
    FilterButtonWithCount* holder(const QString& help) const;
    QLabel* countText() const { return m_countText; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fitArrangement();
    int naturalWidth(const FilterBarLayout::Arrangement& arrangement) const;
    void relayout();
    void scheduleRefresh();
    void showPopover(QWidget* content, QWidget* anchor, bool FilterCheckboxBar::* flag);

    ImageStore& m_store;
    KeyBindings& m_bindings;
    std::shared_ptr<Scheduler> m_scheduler;
    double m_layoutWidth = 0;
    FilterBarLayout::Arrangement m_arrangement;
    bool m_firstLayout = true;

    QWidget* m_row1 = nullptr;
    QWidget* m_row2 = nullptr;
    QWidget* m_flagGroup = nullptr;
    FilterGroup* m_starGroup = nullptr;
    FilterGroup* m_colourGroup = nullptr;
    QList<FilterGroup*> m_popoverGroups;
    FilterButtonWithCount* m_starsCollapsed = nullptr;
    FilterButtonWithCount* m_coloursCollapsed = nullptr;
    FilterButtonWithCount* m_camera = nullptr;
    FilterButtonWithCount* m_search = nullptr;
    FilterButtonWithCount* m_jump = nullptr;
    QLabel* m_countText = nullptr;
    QList<FilterButtonWithCount*> m_holders;

    bool m_starsPopover = false;
    bool m_coloursPopover = false;
    bool m_cameraPopover = false;
    bool m_searchPopover = false;
    QPointer<BarPopover> m_popover;
    bool m_refreshPending = false;
};
