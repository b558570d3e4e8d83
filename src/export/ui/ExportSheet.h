#pragma once
// The "Export Images" sheet: the user builds an ExportFilter over every image of the folder
// (the grid's filters and search play no part), picks how the export ends and starts it. The
// sheet counts and asks; the callbacks' owner exports and closes it. Made afresh for every
// showing, so the filter always starts empty; only the export mode, kept in the settings,
// carries over. Main thread only.
#include "library/ExportTypes.h"
#include "library/ImageItem.h"

#include <QAbstractButton>
#include <QColor>
#include <QDialog>
#include <QList>
#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class FilterToggleButton;
class QLabel;
class QPainter;
enum class ExportMode;

// The sheet's square filter toggle: a 45-px rounded tile with a symbol, a short text, the
// rejected glyph or a colour swatch; outlined in the accent colour while on; dimmed while
// disabled. Its help text is its tooltip.
class ExportFilterButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Options {
        std::optional<QString> systemImage {};
        std::optional<QColor> iconColor {}; // absent: the primary text colour
        std::optional<QColor> swatchColor {};
        bool useRejectedGlyph = false;
        std::optional<QString> valueText {};
        QString help {};
    };
    enum class Content { none, rejectedGlyph, valueText, systemImage };

    static constexpr int side = 45;
    static constexpr qreal disabledOpacity = 0.35;

    explicit ExportFilterButton(Options options, QWidget* parent = nullptr);

    const Options& options() const { return m_options; }
    void setActive(bool active);
    bool isActive() const { return m_active; }
    // What the tile shows: nothing over a swatch; else the glyph, the text or the symbol.
    Content content() const;

    QSize sizeHint() const override { return { side, side }; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    void paintTile(QPainter* painter);

    Options m_options;
    bool m_active = false;
};

class ExportSheet : public QDialog {
    Q_OBJECT
public:
    using ExportCallback = std::function<void(const ExportFilter& filter, ExportMode mode, bool isMove)>;
    // The keyboard modifiers held at this moment; QGuiApplication::queryKeyboardModifiers
    // unless a test gives another.
    using ModifierQuery = std::function<Qt::KeyboardModifiers()>;

    ExportSheet(AppSettings& settings, ImageItemList items, int selectedCount, ExportCallback onExport,
                std::function<void()> onCancel, QWidget* parent = nullptr, ModifierQuery modifiers = {});
    ~ExportSheet() override;

    // "Red", "Yellow", "Green", "Blue", "Purple".
    static const QStringList& allColours();

    const ExportFilter& filter() const { return m_filter; }
    // The buttons' presses; each is ignored while its button is disabled.
    void toggleSelected();
    void toggleTagged();
    void toggleUntagged();
    void toggleRejected();
    void toggleStar(int rating);
    void toggleColour(const QString& name);

    // Items that match the filter's criteria (useSelected ignored), each counted once.
    int matchCount() const;
    // The export count: the selection size with useSelected, else matchCount().
    int exportCount() const;
    bool canExport() const;
    bool selectedDisabled() const;

    // The editor the mode rows name; nothing reads "your RAW editor".
    void setEditorName(const std::optional<QString>& name);

    // Export: calls onExport with the filter, the settings' mode and whether to move (Ctrl held
    // at this moment, never in the open-only mode). Nothing while canExport() is false.
    void pressExport();

    // Texts, as pure functions of what they show.
    static QString summaryText(const ExportFilter& filter, int count, bool canExport);
    static QString exportButtonTitle(int count, bool canExport);
    static QString modeText(ExportMode mode, const std::optional<QString>& editorName);
    static const QString& moveHint();

    // Parts, for tests and screenshots.
    ExportFilterButton* selectedButton() const { return m_selected; }
    ExportFilterButton* taggedButton() const { return m_tagged; }
    ExportFilterButton* untaggedButton() const { return m_untagged; }
    ExportFilterButton* rejectedButton() const { return m_rejected; }
    ExportFilterButton* starButton(int rating) const { return m_stars.value(rating); }
    ExportFilterButton* colourButton(const QString& name) const;
    FilterToggleButton* exportButton() const { return m_export; }
    FilterToggleButton* cancelButton() const { return m_cancel; }
    QLabel* summaryLabel() const { return m_summary; }
    QLabel* hintLabel() const { return m_hint; }
    QLabel* modeLabel(ExportMode mode) const;

    // Escape and closing the window: the cancel callback.
    void reject() override;

private:
    struct ModeRow;
    QWidget* buildFilterColumn();
    QWidget* buildDestinationColumn();
    ModeRow* buildModeRow(ExportMode mode, QWidget* parent);
    void refresh();
    void refreshModes();
    void scheduleRecount();

    AppSettings& m_settings;
    const ImageItemList m_items;
    const int m_selectedCount;
    ExportCallback m_onExport;
    std::function<void()> m_onCancel;
    ModifierQuery m_modifiers;
    ExportFilter m_filter;
    std::optional<QString> m_editorName;
    bool m_recountPending = false;

    ExportFilterButton* m_selected = nullptr;
    ExportFilterButton* m_tagged = nullptr;
    ExportFilterButton* m_untagged = nullptr;
    ExportFilterButton* m_rejected = nullptr;
    QList<ExportFilterButton*> m_stars; // index = rating, 0 = unrated
    QList<ExportFilterButton*> m_colours;
    QList<ModeRow*> m_modeRows;
    QLabel* m_hint = nullptr;
    QLabel* m_summary = nullptr;
    FilterToggleButton* m_cancel = nullptr;
    FilterToggleButton* m_export = nullptr;
};
