#pragma once
// The bar along the bottom of the single-image view, drawn over the image: on the left the
// shown image's file name and capture facts, on the right the zoom controls (a logarithmic
// slider between two magnifiers, the zoom percentage and a fit button), in the middle the
// library's transient message (marks that could not be saved before a tag swap's), else a
// badge with the image's marks, with a lasting note beside it while marks are not saved. When
// the host hides its chrome the bar shows only while there is something in the middle or the image is zoomed,
// without the file facts, 48 points above the bottom edge. Exposure facts that the item lacks
// (an item made from the metadata cache) are read from the file in the background.
//
// The bar is a child of the view it sits on and places itself there (place()); the slider's
// percentage bubble is a sibling above it. Main thread only.
#include "library/ImageItem.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <optional>

class ExternalMetadataBadge;
class ImageStore;
class QFontMetrics;
class QHBoxLayout;
class QLabel;
class QSlider;
class QToolButton;
class ZoomPanState;

class ExifOverlayView : public QWidget {
    Q_OBJECT
public:
    ExifOverlayView(ImageStore& store, ZoomPanState& zoom, QWidget* parent);

    void setItem(const ImageItemPtr& item);
    const ImageItemPtr& item() const { return m_item; }
    void setHideChrome(bool hideChrome);
    // The host lets the bar show (it shows an item's image, or the look of a file without one).
    void setShown(bool shown);

    // Which parts show.
    struct Visibility {
        bool bar = false;
        bool bottomRow = false; // file facts and zoom controls
        bool facts = false;
        bool operator==(const Visibility&) const = default;
    };
    static Visibility visibility(bool hideChrome, bool hasCenterContent, bool isFitMode);
    // A message is set, or the image is tagged, rejected, rated or colour-labelled.
    static bool hasCenterContent(const std::optional<QString>& message, bool isTagged, bool isRejected,
                                 qint64 starRating, const std::optional<QString>& colourLabel);
    // The middle message: the store's status (marks that could not be saved) in place of the
    // swap message while both are set, else the lasting note of unsaved marks, shown beside the
    // marks badge. The status and the note are warnings.
    struct Message {
        QString text;
        bool warning = false;
        bool lasting = false;
        bool operator==(const Message&) const = default;
    };
    static std::optional<Message> shownMessage(const std::optional<QString>& statusMessage,
                                               const std::optional<QString>& swapMessage,
                                               const std::optional<QString>& unsavedMarksNote);
    // The file facts left to right: the file name, then shutter speed, aperture and ISO when
    // not empty, then the capture date when there is one.
    static QStringList factTexts(const ExifInfo& exif);
    // "dd MMM yyyy, HH:mm:ss" in the current locale and time zone.
    static QString formatCaptureDate(const QDateTime& date);

    // Where the parts of a bar `width` wide go, none overlapping: the zoom controls at the right,
    // the facts from the left, the middle item between them, centred where that leaves the
    // facts their whole width, else moved right (up to the zoom controls) as far as they need.
    // What gives way when the bar is short of room, in this order: a middle item that can wrap
    // (a message) takes up to three lines; the facts after the file name go, the last first (the
    // middle item on one line again where the name alone leaves it room, else on up to three);
    // the message takes more lines, down to its longest word; at last the middle item takes half
    // of the room, no less than its least width, and the file name is shortened. The badge
    // cannot wrap (all its widths are its width): with no room left for it, its width comes out
    // short and it is left out.
    struct BarParts {
        int zoom = 0;          // the zoom controls
        int middle = 0;        // the middle item on one line (0: none)
        int middleWrapped = 0; // the middle item on three lines
        int middleLeast = 0;   // the middle item at its narrowest (a message: its longest word)
        int facts = 0;         // all the facts on one line
        int name = 0;          // the file name alone
    };
    struct BarLayout {
        int middleLeft = 0;
        int middleWidth = 0;
        int factsWidth = 0;
        bool operator==(const BarLayout&) const = default;
    };
    static constexpr int padH = 14;
    static constexpr int partGap = 12;
    static BarLayout barLayout(int width, const BarParts& parts);
    // The width of a message wrapped onto three lines, never narrower than its longest word
    // (pure: from the text's width and its longest word's).
    static int messageMinWidth(int textWidth, int longestWordWidth);
    // The facts that fit in `available` pixels (`spacing` between them): the last ones dropped
    // first, then the file name elided in its middle.
    static QStringList fitFacts(const QStringList& facts, const QFontMetrics& metrics, const QFontMetrics& firstMetrics,
                                int spacing, int available);

    // Sets the bar's geometry in its parent (bottom, full width with the bottom row, else as
    // wide as the middle item) and shows or hides it.
    void place();

    // State, for tests and screenshots.
    Visibility currentVisibility() const;
    QStringList shownFacts() const;
    QString zoomLabelText() const;
    QString middleText() const; // the message, "badge", or empty
    // Where the shown facts, the middle item and the zoom controls are drawn, in the bar
    // (null rectangles for parts not shown).
    struct PartRects {
        QRect facts;
        QRect middle;
        QRect zoom;
    };
    PartRects partRects() const;
    QSlider* slider() const { return m_slider; }
    QToolButton* fitButton() const { return m_fitButton; }
    bool isDraggingSlider() const { return m_isDraggingSlider; }
    // The middle message, a click on which selects the images whose marks are not saved while
    // it is their note (as the grid's note does).
    QWidget* messageArea() const { return m_message; }

    static constexpr int sliderSteps = 1000;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where the parts go in a bar of that width, and how tall the middle item is there.
    struct Arrangement {
        BarLayout layout;
        QWidget* middle = nullptr; // the message, the badge, or none (also a badge left out)
        QString text;              // the message
        int middleHeight = 0;
    };
    Arrangement arrange(int barWidth) const;
    void refresh();
    std::optional<Message> currentMessage() const;
    void readMissingFacts();
    void layoutParts();
    // The item's facts, with exposure facts read from the file where the item has none.
    ExifInfo shownExif() const;
    void refreshZoom();
    void sliderChanged(int value);
    void placeBubble();

    ImageStore& m_store;
    ZoomPanState& m_zoom;
    ImageItemPtr m_item;
    QList<QMetaObject::Connection> m_itemConnections;
    quint64 m_factsSerial = 0;
    std::optional<ExifInfo> m_readFacts;
    bool m_hideChrome = false;
    bool m_shown = true;
    bool m_isDraggingSlider = false;
    bool m_settingSlider = false;

    QWidget* m_row = nullptr;
    QWidget* m_factsBox = nullptr;
    QHBoxLayout* m_factsLayout = nullptr;
    QList<QLabel*> m_factLabels;
    QWidget* m_zoomControls = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_zoomLabel = nullptr;
    QToolButton* m_fitButton = nullptr;
    QLabel* m_bubble = nullptr; // child of the parent view, above the bar

    QWidget* m_message = nullptr;
    QWidget* m_swapSymbol = nullptr;
    QWidget* m_failureSymbol = nullptr; // in place of the swap symbol for a failure
    QWidget* m_messageBadge = nullptr; // the marks badge before the lasting note
    QLabel* m_messageText = nullptr;
    bool m_messageIsUnsavedNote = false; // the middle shows the lasting note of unsaved marks
    QStringList m_facts; // all facts of the shown item; the labels show those that fit
    QWidget* m_badge = nullptr;
};
