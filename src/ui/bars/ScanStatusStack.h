#pragma once
// One-line status rows of the open folder's running background jobs (reading marks, reading
// metadata, burst grouping, preparing previews, scanning for group photos), each with its
// symbol, name and percentage. Compact at the foot of the grid's bottom bar, normal at the
// foot of the filmstrip, where a row too long for the strip's width wraps onto a second line
// rather than losing its end. Clicks pass through to what lies beneath. Main thread only.
#include <QWidget>

class AppSettings;
class ImageStore;

class ScanStatusStack : public QWidget {
    Q_OBJECT
public:
    struct Row {
        QString text;   // "Reading photo metadata 50%"
        QString symbol;
        bool operator==(const Row&) const = default;
    };
    // The rows for the store's state now, in their fixed order.
    static QList<Row> rows(const ImageStore& store);

    ScanStatusStack(ImageStore& store, AppSettings& settings, bool compact, QWidget* parent = nullptr);

    const QList<Row>& shownRows() const { return m_rows; }
    void refresh();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return !m_compact; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont font() const;
    // The height of one row's text at a width (one line when compact or when it fits).
    int rowHeight(const Row& row, int width) const;
    int spacing() const { return m_compact ? 1 : 4; }

    ImageStore& m_store;
    AppSettings& m_settings;
    bool m_compact;
    QList<Row> m_rows;
};
