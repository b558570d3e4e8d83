#pragma once
// The single-image view as the main window places it: the selected image fitted to the view
// (or drawn at the zoom model's factor, centred and panned), its rotation applied, on the
// window background, with a short text when there is nothing to show. The picture is the
// item's large image when it has one, else its thumbnail, else a screen-fit decode asked of the
// thumbnail loader off the main thread; a result for an image no longer selected is dropped.
// Main thread only.
#include <QPointer>
#include <QUuid>
#include <QWidget>

class ImageStore;
class ZoomPanState;

class MainImageView : public QWidget {
    Q_OBJECT
public:
    MainImageView(ImageStore& store, ZoomPanState& zoom, QWidget* parent = nullptr);

    // The main window's inputs.
    void setForceHighRes(bool value);
    void setHideChrome(bool value);

    // The picture drawn now (null while none), for tests and screenshots.
    const QImage& shownImage() const { return m_image; }
    // How many times the view was painted.
    int paintCount() const { return m_paints; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void selectionChanged();
    void requestDecode();

    ImageStore& m_store;
    ZoomPanState& m_zoom;
    QImage m_image;
    QUuid m_shownID;
    int m_requestedPixels = 0;
    quint64 m_requestSerial = 0;
    bool m_forceHighRes = false;
    bool m_hideChrome = false;
    int m_paints = 0;
};
