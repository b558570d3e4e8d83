#pragma once
// The placeholder of an image that has no picture: a broken-photo sign and, with showsMessage,
// the reason under it: "This file appears to be broken", or for a RAW format that the RAW
// decoder of this system cannot read "Unsupported RAW format — update your system to view".
#include <QColor>
#include <QWidget>

class QPainter;

class UnavailableThumbnail : public QWidget {
    Q_OBJECT
public:
    UnavailableThumbnail(bool showsMessage, bool isUnsupportedRawFormat, QWidget* parent = nullptr);

    void setUnsupportedRawFormat(bool value);
    // Draws the sign and the text in this colour instead of the scheme's secondary text
    // colour (over a dark backdrop that does not follow the scheme).
    void setColor(const QColor& color);
    static QString message(bool isUnsupportedRawFormat);
    // The small form that cells and rows paint in their frame: the symbol (26 px with the
    // message, 17 px without) and, with showsMessage, up to two lines of the message under it,
    // centred in the frame in the secondary text colour.
    static void paintIn(QPainter* painter, const QRectF& frame, bool showsMessage, bool isUnsupportedRawFormat);
    QString text() const { return m_showsMessage ? message(m_unsupported) : QString(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_showsMessage;
    bool m_unsupported;
    QColor m_color;
};
