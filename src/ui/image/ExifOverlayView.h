#pragma once
// The bar along the bottom of the single-image view, drawn over the image: on the left the
// shown image's file name and capture facts, on the right the zoom controls (a logarithmic
// slider between two magnifiers, the zoom percentage and a fit button), in the middle the
// library's transient message, else a badge with the image's marks. When the host hides its
// chrome the bar shows only while there is something in the middle or the image is zoomed,
// without the file facts, 48 points above the bottom edge.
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
    // The host lets the bar show (it has an image on screen for an item).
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
    static bool hasCenterContent(const std::optional<QString>& swapMessage, bool isTagged, bool isRejected,
                                 qint64 starRating, const std::optional<QString>& colourLabel);
    // The file facts left to right: the file name, then shutter speed, aperture and ISO when
    // not empty, then the capture date when there is one.
    static QStringList factTexts(const ExifInfo& exif);
    // "dd MMM yyyy, HH:mm:ss" in the current locale and time zone.
    static QString formatCaptureDate(const QDateTime& date);

    // Sets the bar's geometry in its parent (bottom, full width with the bottom row, else as
    // wide as the middle item) and shows or hides it.
    void place();

    // State, for tests and screenshots.
    Visibility currentVisibility() const;
    QStringList shownFacts() const;
    QString zoomLabelText() const;
    QString middleText() const; // the message, "badge", or empty
    QSlider* slider() const { return m_slider; }
    QToolButton* fitButton() const { return m_fitButton; }
    bool isDraggingSlider() const { return m_isDraggingSlider; }

    static constexpr int sliderSteps = 1000;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void refreshZoom();
    void sliderChanged(int value);
    void placeBubble();

    ImageStore& m_store;
    ZoomPanState& m_zoom;
    ImageItemPtr m_item;
    QList<QMetaObject::Connection> m_itemConnections;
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
    QLabel* m_messageText = nullptr;
    QWidget* m_badge = nullptr;
};
