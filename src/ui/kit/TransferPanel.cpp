/*
 * Paints a rounded panel, its header with a capsule tag, a section label's font and a folder box.
 * The box carries most of the logic: its constructor and setters store the folder, detail and
 * pending flag, textLines turns the folder, detail or placeholder into styled lines, and rowsAt
 * shortens or wraps those for a given width. heightForWidth and paintEvent both start from these
 * two, so the height a layout reserves matches the rows drawn. A change to padding, spacing or
 * fonts therefore has to reach measuring and painting alike.
 */
#include "ui/kit/TransferPanel.h"

#include "ui/kit/Icons.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

namespace {

// The first three are used by textWidth, the size hints and paintEvent, so text is measured for
// the same width it is drawn in. A box 300 px wide leaves 300 - 24 - 24 - 12 = 240 px for text,
// which starts at x = 48.
constexpr int boxPadding = 12;
constexpr int iconColumn = 24;
constexpr int boxSpacing = 12;
constexpr int lineSpacing = 2;

// The "Required" / "Optional" capsule.
class PanelTag : public QWidget {
public:
    PanelTag(bool required, QWidget* parent)
        : QWidget(parent)
        , m_required(required)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF fm(font11());
        // Leaves 8 px at either side of the text and 3 px above and below, rounded up so that a
        // fractional text width is not cut. paintEvent takes its text from tagText too, so the
        // capsule fits what is drawn.
        return { qCeil(fm.horizontalAdvance(TransferPanelHeader::tagText(m_required)) + 16), qCeil(fm.height() + 6) };
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        QPainterPath capsule;
        capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
        QColor fill = m_required ? Theme::Colors::systemGreen() : Theme::Colors::secondaryText();
        // Scales the theme colour's own alpha instead of replacing it, so a colour that is already
        // translucent becomes fainter still.
        if (!m_required)
            fill.setAlphaF(fill.alphaF() * 0.15f);
        p.fillPath(capsule, fill);
        p.setFont(font11());
        p.setPen(m_required ? QColor(Qt::white) : Theme::Colors::secondaryText());
        p.drawText(r, Qt::AlignCenter, TransferPanelHeader::tagText(m_required));
    }

private:
    static QFont font11() { return Theme::Typography::system(11, QFont::DemiBold); }
    bool m_required;
};

} // namespace

TransferPanel::TransferPanel(const std::function<void(QVBoxLayout*)>& content, QWidget* parent)
    : QFrame(parent)
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(18, 18, 18, 18);
    m_column->setSpacing(12);
    m_column->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // An empty function is the default argument, and calling one would throw. The column is
    // already installed on the panel here, so widgets that the callback adds to it become the
    // panel's children.
    if (content)
        content(m_column);
}

void TransferPanel::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset is half the pen's 0.5 px, so the whole outline falls inside the widget; on the
    // bare rect its outer half would be clipped.
    const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath shape;
    shape.addRoundedRect(r, 10, 10);
    p.fillPath(shape, Theme::Colors::textBackground());
    p.strokePath(shape, QPen(Theme::Colors::separator(), 0.5));
    QFrame::paintEvent(event);
}

TransferPanelHeader::TransferPanelHeader(const QString& title, bool required, QWidget* parent)
    : QWidget(parent)
    , m_required(required)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_title = new ThemedLabel(title, Theme::Typography::system(15, QFont::DemiBold), ThemedLabel::Ink::primary, this);
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    // Takes up the spare width, which pushes the tag to the trailing edge.
    row->addStretch(1);
    m_tag = new PanelTag(required, this);
    row->addWidget(m_tag, 0, Qt::AlignVCenter);
}

QString TransferPanelHeader::title() const { return m_title->text(); }

QString TransferPanelHeader::tagText(bool required)
{
    return required ? QStringLiteral("Required") : QStringLiteral("Optional");
}

TransferSectionLabel::TransferSectionLabel(const QString& text, QWidget* parent)
    : SectionLabel(text, parent)
{
    QFont font = Theme::Typography::system(12, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    // Runs after the base constructor, so this font replaces one set there.
    setFont(font);
}

TransferFolderBox::TransferFolderBox(std::optional<QString> url, std::optional<QString> detail, QString placeholder,
                                     QString icon, QWidget* parent)
    : QWidget(parent)
    , m_url(std::move(url))
    , m_detail(std::move(detail))
    , m_placeholder(std::move(placeholder))
    , m_icon(std::move(icon))
{
    // The height is fixed to what heightForWidth answers, since the wrapped rows depend on the
    // width.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TransferFolderBox::setUrl(std::optional<QString> url)
{
    m_url = std::move(url);
    // A folder replaces the placeholder with two or more lines, so the layout has to ask for the
    // height again; update alone would repaint in the old space.
    updateGeometry();
    update();
}

void TransferFolderBox::setDetail(std::optional<QString> detail)
{
    m_detail = std::move(detail);
    updateGeometry();
    update();
}

void TransferFolderBox::setPending(bool pending)
{
    if (m_pending == pending)
        return;
    m_pending = pending;
    // Pending affects only the outline and the icon colour, by way of isDashed, and never the
    // lines, so no new layout is requested.
    update();
}

std::vector<TransferFolderBox::Line> TransferFolderBox::textLines() const
{
    std::vector<Line> lines;
    if (m_url) {
        // Cleaning drops a trailing slash: "/photos/card/" becomes "/photos/card", named "card".
        // With the slash left on, fileName would be empty.
        const QString path = QDir::cleanPath(*m_url);
        QString name = QFileInfo(path).fileName();
        // The root "/" has no file name, so its path stands in as the name and appears on both
        // lines.
        if (name.isEmpty())
            name = path;
        lines.push_back({ name, Theme::Typography::system(14, QFont::Medium), false, Fit::elideRight });
        lines.push_back({ path, Theme::Typography::system(11), true, Fit::elideMiddle });
        // A detail of several lines (a description and a card's note) shows each on its own.
        if (m_detail) {
            for (const QString& part : m_detail->split(QLatin1Char('\n')))
                lines.push_back({ part, Theme::Typography::system(12), true, Fit::wrap });
        }
    } else {
        // The detail is left out while there is no folder, even if one is set. Both branches give
        // at least one line, which the gap count in heightForWidth and paintEvent relies on.
        lines.push_back({ m_placeholder, Theme::Typography::system(13), true, Fit::wrap });
    }
    return lines;
}

QStringList TransferFolderBox::lines() const
{
    QStringList texts;
    for (const Line& line : textLines())
        texts << line.text;
    return texts;
}

QColor TransferFolderBox::iconColor() const
{
    return isDashed() ? Theme::Colors::secondaryText() : Theme::Colors::accent();
}

int TransferFolderBox::textWidth(int width)
{
    // Kept at 1 or more, so a box narrower than its own padding still gives the text layout a
    // positive width.
    return qMax(1, width - 2 * boxPadding - iconColumn - boxSpacing);
}

QStringList TransferFolderBox::rowsOf(const QString& text, const QFont& font, Fit fit, int textWidth)
{
    const QFontMetrics fm(font);
    // The eliding fits give exactly one row, whatever the width.
    if (fit != Fit::wrap)
        return { fm.elidedText(text, fit == Fit::elideMiddle ? Qt::ElideMiddle : Qt::ElideRight, textWidth) };
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList rows;
    layout.beginLayout();
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
        // The width has to be set before the row's text range is read, because it decides where
        // the row breaks.
        row.setLineWidth(textWidth);
        // The space a row breaks after is not drawn.
        QString part = text.mid(row.textStart(), row.textLength());
        // Stops at one character, so a row made only of spaces keeps one of them.
        while (part.size() > 1 && part.back().isSpace())
            part.chop(1);
        rows << part;
    }
    layout.endLayout();
    // An empty text still takes one row, so a blank line in a detail keeps its height.
    if (rows.isEmpty())
        rows << QString();
    return rows;
}

QList<QStringList> TransferFolderBox::rowsAt(int width) const
{
    QList<QStringList> rows;
    for (const Line& line : textLines())
        rows << rowsOf(line.text, line.font, line.fit, textWidth(width));
    return rows;
}

int TransferFolderBox::heightForWidth(int width) const
{
    const auto lines = textLines();
    // rowsAt builds its rows from the same textLines result, so index i means the same line in
    // both lists.
    const QList<QStringList> rows = rowsAt(width);
    int textHeight = 0;
    int count = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        textHeight += QFontMetrics(lines[i].font).height() * int(rows[int(i)].size());
        count += int(rows[int(i)].size());
    }
    // Gaps lie between rows, not after the last: two rows of 16 px take 16 + 16 + 2 = 34 px.
    textHeight += lineSpacing * (count - 1);
    // Those 34 px with the padding come to 58, so the 64 px floor applies; 50 px of text would
    // give 74.
    return qMax(64, textHeight + 2 * boxPadding);
}

// Without a width to go by, the texts on one row each; layouts ask heightForWidth.
QSize TransferFolderBox::minimumSizeHint() const
{
    // The 40 px is the least text width, for 100 px in all.
    return { 2 * boxPadding + iconColumn + boxSpacing + 40, sizeHint().height() };
}

QSize TransferFolderBox::sizeHint() const
{
    int textWidth = 0;
    for (const Line& line : textLines())
        textWidth = qMax(textWidth, QFontMetrics(line.font).horizontalAdvance(line.text));
    // The reverse of textWidth, with 1 px to spare so that rounding in the text measurement does
    // not shorten or wrap a line that should just fit.
    const int width = 2 * boxPadding + iconColumn + boxSpacing + textWidth + 1;
    return { width, heightForWidth(width) };
}

void TransferFolderBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half the 1 px pen, which keeps the outline within the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, 8, 8);
    const QColor secondary = Theme::Colors::secondaryText();
    QColor fill = secondary;
    fill.setAlphaF(secondary.alphaF() * 0.06f);
    p.fillPath(shape, fill);
    QColor outline = secondary;
    outline.setAlphaF(secondary.alphaF() * 0.30f);
    QPen pen(outline, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    // Dash lengths count in pen widths, so at 1 px these are 4 px dashes with 3 px gaps.
    if (isDashed())
        pen.setDashPattern({ 4, 3 });
    p.strokePath(shape, pen);

    const qreal cy = height() / 2.0;
    Icons::paint(&p, m_icon, QPointF(boxPadding + iconColumn / 2.0, cy), 18, iconColor());

    const auto lines = textLines();
    const QList<QStringList> rows = rowsAt(width());
    qreal textHeight = 0;
    int count = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        textHeight += QFontMetricsF(lines[i].font).height() * qreal(rows[int(i)].size());
        count += int(rows[int(i)].size());
    }
    textHeight += lineSpacing * qreal(count - 1);
    const qreal x = boxPadding + iconColumn + boxSpacing;
    const qreal room = width() - x - boxPadding;
    // Centres the block of rows on the icon's middle: 34 px of text in a 64 px box starts at 32 -
    // 17 = 15.
    qreal y = cy - textHeight / 2;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        const QFontMetricsF fm(line.font);
        p.setFont(line.font);
        p.setPen(line.secondary ? secondary : Theme::Colors::primaryText());
        for (const QString& row : rows[int(i)]) {
            p.drawText(QRectF(x, y, room, fm.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, row);
            y += fm.height() + lineSpacing;
        }
    }
}
