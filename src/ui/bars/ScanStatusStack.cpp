/*
 * Turns the store's progress values into text rows and keeps a widget showing them. The
 * constructor ties the progress signals to refresh(), which builds a new list with rows() and,
 * when it differs from the shown one, stores it, informs the layout and repaints. Measuring and
 * painting then work from that stored list, not from the store. heightForWidth() and paintEvent()
 * share rowHeight(), so the height asked for and the height painted agree.
 */
#include "ui/bars/ScanStatusStack.h"

#include "library/ImageStore.h"
#include "settings/AppSettings.h"
#include "ui/bars/BarRules.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Theme.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

ScanStatusStack::Row line(const QString& text, double progress, const QString& symbol)
{
    return { text + QLatin1Char(' ') + QString::number(flooredPercent(progress)) + QLatin1Char('%'), symbol };
}

// The total must be above zero, which both callers check first. With 12 in total and 3 remaining
// the result is 0.75.
double passFraction(const PassProgress& pass) { return double(pass.total() - pass.remaining()) / double(pass.total()); }

} // namespace

QList<ScanStatusStack::Row> ScanStatusStack::rows(const ImageStore& store)
{
    QList<Row> out;
    if (store.isReadingMarks())
        out.append(line(QStringLiteral("Reading tags and ratings"), store.markScanProgress(), QStringLiteral("flag")));
    if (store.isIndexing())
        out.append(line(QStringLiteral("Reading photo metadata"), store.indexingProgress(), QStringLiteral("hourglass")));
    // This job is judged by its progress alone, so it gets no row while that is still zero.
    if (store.hashingProgress() > 0)
        out.append(line(QStringLiteral("Generating burst groups"), store.hashingProgress(),
                        QStringLiteral("square.stack.3d.down.right")));
    const PassProgress& previews = *store.previewGenerator();
    if (store.previewGenerator()->isRunning() && previews.total() > 0)
        out.append(line(QStringLiteral("Preparing previews"), passFraction(previews), QStringLiteral("photo.stack")));
    const PassProgress& groups = *store.groupPhotoScanner();
    if (groups.remaining() >= 1 && groups.total() > 0)
        out.append(line(QStringLiteral("Scanning for group photos"), passFraction(groups), QStringLiteral("person.3")));
    return out;
}

ScanStatusStack::ScanStatusStack(ImageStore& store, AppSettings& settings, bool compact, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_settings(settings)
    , m_compact(compact)
{
    setObjectName(QStringLiteral("scanStatusStack"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    for (auto signal : { &ImageStore::isReadingMarksChanged, &ImageStore::markScanProgressChanged,
                         &ImageStore::isIndexingChanged, &ImageStore::indexingProgressChanged,
                         &ImageStore::hashingProgressChanged })
        connect(&m_store, signal, this, &ScanStatusStack::refresh);
    for (PassProgress* pass : { static_cast<PassProgress*>(m_store.previewGenerator()),
                                static_cast<PassProgress*>(m_store.groupPhotoScanner()) }) {
        // The percentage depends on both numbers, so a change of either one can alter the row.
        connect(pass, &PassProgress::totalChanged, this, &ScanStatusStack::refresh);
        connect(pass, &PassProgress::remainingChanged, this, &ScanStatusStack::refresh);
    }
    // The scheme changes the ink but no measurement, so a repaint is enough.
    connect(&m_settings, &AppSettings::isDarkModeChanged, this, qOverload<>(&QWidget::update));
    refresh();
}

void ScanStatusStack::refresh()
{
    QList<Row> next = rows(m_store);
    // Progress often moves by less than a whole percent; the text is then equal and neither layout
    // nor painting is disturbed.
    if (next == m_rows)
        return;
    // Must be taken before m_rows is replaced, because sizeHint() measures m_rows.
    const QSize before = sizeHint();
    m_rows = std::move(next);
    // A longer text (a percentage gaining a digit) asks its layout for the width it now needs
    // rather than losing its end; in the strip it may wrap onto another line.
    if (sizeHint() != before || !m_compact)
        updateGeometry();
    update();
}

QFont ScanStatusStack::font() const { return Theme::Typography::system(m_compact ? 12 : 13, QFont::Medium); }

QSize ScanStatusStack::sizeHint() const
{
    const QFontMetrics fm(font());
    int width = 0;
    for (const Row& row : m_rows)
        width = std::max(width, fm.height() + 4 + fm.horizontalAdvance(row.text));
    const int n = int(m_rows.size());
    // The gaps lie between rows: three compact rows 15 high need 3 * 15 + 2 * 1 = 47. Without rows
    // the max() stops the gap count at zero instead of -1.
    return { width, n * fm.height() + std::max(0, n - 1) * spacing() };
}

QSize ScanStatusStack::minimumSizeHint() const
{
    if (m_compact)
        return sizeHint();
    const QFontMetrics fm(font());
    // A wrapping stack may shrink to the symbol and a short word's width. The height is the one
    // for the natural width, at which no row wraps.
    return { fm.height() + 4 + fm.horizontalAdvance(QStringLiteral("100%")), heightForWidth(sizeHint().width()) };
}

int ScanStatusStack::rowHeight(const Row& row, int width) const
{
    const QFontMetrics fm(font());
    const int x = fm.height() + 4;
    if (m_compact || fm.horizontalAdvance(row.text) <= width - x)
        return fm.height();
    // The height of 10000 leaves the wrapped text room to grow, and the floor of 1 keeps the
    // rectangle valid when the widget is narrower than the symbol and its gap.
    return fm.boundingRect(QRect(0, 0, std::max(1, width - x), 10000), Qt::TextWordWrap, row.text).height();
}

int ScanStatusStack::heightForWidth(int width) const
{
    int height = 0;
    for (int i = 0; i < m_rows.size(); ++i)
        height += rowHeight(m_rows[i], width) + (i > 0 ? spacing() : 0);
    return height;
}

void ScanStatusStack::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = m_settings.isDarkMode() ? QColor(Qt::white) : QColor(Qt::black);
    const QFont f = font();
    const QFontMetrics fm(f);
    p.setFont(f);
    p.setPen(ink);
    int y = 0;
    for (const Row& row : std::as_const(m_rows)) {
        // pixelSize() is -1 for a font sized in points, so the ascent stands in for it.
        const qreal symbol = f.pixelSize() > 0 ? f.pixelSize() : fm.ascent();
        Icons::paint(&p, row.symbol, QPointF(symbol / 2, y + fm.height() / 2.0), symbol, ink);
        const int x = int(symbol) + 4;
        const int height = rowHeight(row, width());
        // Taller than one line means rowHeight() found that the text must wrap; otherwise it is
        // one line, elided if a compact stack is given too little width.
        if (height > fm.height())
            p.drawText(QRect(x, y, width() - x, height), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, row.text);
        else
            p.drawText(QRect(x, y, width() - x, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       fm.elidedText(row.text, Qt::ElideRight, width() - x));
        y += height + spacing();
    }
}
