/*
 * Shows one copy job as a row of label, bar, symbol and status, with a long failure message and a
 * detail line below. Signals from the progress object lead to refresh, which stores the stage,
 * status text, fraction and layout; paintEvent draws from those stored values and never reads the
 * progress object. The static helpers turn counts and a stage into text, colour, symbol and
 * placement. heightFor and paintEvent both wrap the message through layOut at the same width, so
 * the height reserved is the height drawn.
 */
#include "ui/kit/TransferProgressRow.h"

#include "ui/kit/Icons.h"
#include "ui/kit/Theme.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace {

using Kind = CardImportProgress::Stage::Kind;

constexpr int stackSpacing = 4;
constexpr qreal barHeight = 6;
constexpr int minimumBar = 60;

QFont mainFont() { return Theme::Typography::system(13); }
QFont detailFont() { return Theme::Typography::system(11); }
QFont messageFont() { return Theme::Typography::system(12); }

// The message broken into lines of at most `width`: at word boundaries, inside a word (a long
// file name) only when it is wider than a line. Answers the height the lines take.
qreal layOut(QTextLayout& layout, qreal width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // QTextLine's height leaves out the font's leading by default, so it is added by hand above
    // each line.
    const qreal leading = QFontMetricsF(layout.font()).leading();
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A line needs its width before its height can be read. The floor of 1 covers a row
        // narrower than the indent, where the width passed in is negative.
        line.setLineWidth(std::max<qreal>(width, 1));
        y += leading;
        // The position stays in the layout, and paintEvent later draws the message from it.
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

} // namespace

TransferProgressRow::TransferProgressRow(QString label, std::optional<QString> detail, CardImportProgress* progress,
                                         QWidget* parent)
    : QWidget(parent)
    , m_label(std::move(label))
    , m_detail(std::move(detail))
    , m_progress(progress)
{
    // The height follows from the width, because a failure message may wrap.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (progress) {
        // The three signals can share one loop because their member pointers have the same type.
        // With this row as the receiver, the connections end when it is destroyed.
        for (auto signal : { &CardImportProgress::doneChanged, &CardImportProgress::totalChanged,
                             &CardImportProgress::stageChanged })
            connect(progress, signal, this, &TransferProgressRow::refresh);
    }
    // Fills in the texts at once, as no signal may come for a job that is already under way or
    // finished.
    refresh();
}

QString TransferProgressRow::counts(int done, int total)
{
    const QLocale locale;
    return locale.toString(done) + QStringLiteral(" / ") + locale.toString(total);
}

QString TransferProgressRow::status(int done, int total, const CardImportProgress::Stage& stage)
{
    switch (stage.kind()) {
    case Kind::waiting:
        return counts(done, total) + QStringLiteral(" waiting\u2026");
    case Kind::copying:
        return counts(done, total) + QStringLiteral(" copying\u2026");
    case Kind::verifying:
        return counts(done, total) + QStringLiteral(" verifying\u2026");
    case Kind::verified:
        return counts(done, total) + QStringLiteral(" verified");
    case Kind::stopped:
        return counts(done, total) + QStringLiteral(" stopped");
    case Kind::failed:
        return QStringLiteral("Failed \u2014 ") + stage.message();
    }
    // Reached only by a value outside the cases above; with no default, a compiler can warn when a
    // new kind is not handled.
    return {};
}

double TransferProgressRow::fraction(int done, int total)
{
    // Avoids dividing by zero: 0 of 0 gives 0 and 5 of 0 gives 1 after the bound, while 45 of 120
    // gives 0.375.
    const double whole = total < 1 ? 1.0 : double(total);
    return qBound(0.0, double(done) / whole, 1.0);
}

QColor TransferProgressRow::stageColor(const CardImportProgress::Stage& stage)
{
    switch (stage.kind()) {
    case Kind::verified:
        return Theme::Colors::systemGreen();
    case Kind::stopped:
    case Kind::failed:
        return Theme::Colors::systemRed();
    default:
        return Theme::Colors::accent();
    }
}

QString TransferProgressRow::stageSymbol(const CardImportProgress::Stage& stage)
{
    switch (stage.kind()) {
    case Kind::verified:
        return QStringLiteral("checkmark");
    case Kind::stopped:
    case Kind::failed:
        return QStringLiteral("xmark");
    default:
        return {};
    }
}

TransferProgressRow::StatusLayout TransferProgressRow::statusLayout(const QString& status, const CardImportProgress::Stage& stage,
                                                                   qreal statusAdvance)
{
    // Only a failure moves below; another status that is too wide is shortened in its column by
    // paintEvent. The limit is inclusive, so a failure 200 px wide stays in the column, while one
    // of 201 px becomes "Failed" with its message underneath.
    if (stage.kind() != Kind::failed || statusAdvance <= statusWidth)
        return { status, std::nullopt };
    return { QStringLiteral("Failed"), stage.message() };
}

int TransferProgressRow::heightFor(int width, const std::optional<QString>& below, bool hasDetail)
{
    // With a 16 px main line, a message of 30 px and a detail of 14 px, the height is 16 + 4 + 30
    // + 4 + 14 = 68.
    qreal h = QFontMetricsF(mainFont()).height();
    if (below) {
        QTextLayout layout(*below, messageFont());
        h += stackSpacing + layOut(layout, width - detailIndent);
    }
    if (hasDetail)
        h += stackSpacing + QFontMetricsF(detailFont()).height();
    // Rounded up so that the last line does not lose a fraction of a pixel.
    return int(std::ceil(h));
}

void TransferProgressRow::refresh()
{
    // m_progress is a QPointer and turns null when the job object is deleted; the row then keeps
    // the last texts it showed.
    if (!m_progress)
        return;
    m_stage = m_progress->stage();
    m_status = status(m_progress->done(), m_progress->total(), m_stage);
    m_fraction = fraction(m_progress->done(), m_progress->total());
    // Measured in the font that paintEvent uses for the status column, so the choice of layout
    // agrees with what fits there.
    const StatusLayout layout = statusLayout(m_status, m_stage, QFontMetricsF(mainFont()).horizontalAdvance(m_status));
    // Compared before m_layout is overwritten. A message that appears, disappears or changes its
    // wording counts; new counts alone do not cause a new layout.
    if (layout.below != m_layout.below)
        updateGeometry(); // the row grows or shrinks by the message's lines
    m_layout = layout;
    setAccessibleName(m_label);
    setAccessibleDescription(m_status);
    setToolTip(m_layout.below ? m_status : QString());
    update(); // coalesced: many changes before the next paint are drawn once
}

QSize TransferProgressRow::minimumSizeHint() const
{
    // 170 + 16 + 200 + 3 * 14 + 60 = 488 px, the three gaps being those between the four columns.
    const int w = labelWidth + symbolWidth + statusWidth + 3 * columnSpacing + minimumBar;
    return { w, heightFor(w, m_layout.below, m_detail.has_value()) };
}

int TransferProgressRow::heightForWidth(int width) const
{
    // A narrower width is answered as if it were the minimum, so the message is never measured at
    // less than 488 - 184 = 304 px.
    return heightFor(std::max(width, minimumSizeHint().width()), m_layout.below, m_detail.has_value());
}

QSize TransferProgressRow::sizeHint() const
{
    const int w = minimumSizeHint().width() + 200;
    return { w, heightForWidth(w) };
}

void TransferProgressRow::paintEvent(QPaintEvent*)
{
    ++m_paints;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor secondary = Theme::Colors::secondaryText();
    const QColor tint = stageColor(m_stage);

    const QFontMetricsF fm(mainFont());
    const qreal lineH = fm.height();
    const QRectF line(0, 0, width(), lineH);

    p.setFont(mainFont());
    p.setPen(secondary);
    p.drawText(QRectF(0, 0, labelWidth, lineH), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fm.elidedText(m_label, Qt::ElideMiddle, labelWidth));

    // The bar takes what the fixed columns leave. At the minimum of 488 px it runs from 184 to
    // 244, which is the 60 px of minimumBar.
    const qreal barLeft = labelWidth + columnSpacing;
    const qreal statusLeft = width() - statusWidth;
    const qreal symbolLeft = statusLeft - columnSpacing - symbolWidth;
    const qreal barRight = symbolLeft - columnSpacing;
    // Leaves the bar out at widths of 428 px and below, where its two ends meet or cross.
    if (barRight > barLeft) {
        const QRectF track(barLeft, line.center().y() - barHeight / 2, barRight - barLeft, barHeight);
        QColor trackColour = secondary;
        trackColour.setAlphaF(secondary.alphaF() * 0.25f);
        QPainterPath trackPath;
        trackPath.addRoundedRect(track, barHeight / 2, barHeight / 2);
        p.fillPath(trackPath, trackColour);
        if (m_fraction > 0) {
            QPainterPath filled;
            // A fill is at least as wide as it is high, so its round ends keep their shape: 1% of
            // a 300 px track would be 3 px and is drawn as 6. The check for zero keeps that dot
            // away before anything is done.
            filled.addRoundedRect(QRectF(track.left(), track.top(), qMax(barHeight, track.width() * m_fraction),
                                         barHeight),
                                  barHeight / 2, barHeight / 2);
            p.fillPath(filled, tint);
        }
    }
    if (const QString symbol = stageSymbol(m_stage); !symbol.isEmpty())
        Icons::paint(&p, symbol, QPointF(symbolLeft + symbolWidth / 2.0, line.center().y()), 13, tint,
                     QFont::DemiBold);

    p.setPen(Theme::Colors::primaryText());
    p.drawText(QRectF(statusLeft, 0, statusWidth, lineH), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
               fm.elidedText(m_layout.column, Qt::ElideRight, statusWidth));

    qreal y = lineH + stackSpacing;
    if (m_layout.below) {
        // Laid out again at the current width, since refresh stores only the text and not its line
        // breaks.
        QTextLayout message(*m_layout.below, messageFont());
        const qreal height = layOut(message, width() - detailIndent);
        // The layout brings its own font but draws in the painter's pen, so the colour has to be
        // set first.
        p.setPen(tint);
        message.draw(&p, QPointF(detailIndent, y));
        // Moves the detail line under the message; without a message it sits directly below the
        // main line.
        y += height + stackSpacing;
    }
    if (m_detail) {
        const QFontMetricsF dfm(detailFont());
        p.setFont(detailFont());
        p.setPen(secondary);
        p.drawText(QRectF(detailIndent, y, width() - detailIndent, dfm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   dfm.elidedText(*m_detail, Qt::ElideRight, width() - detailIndent));
    }
}
