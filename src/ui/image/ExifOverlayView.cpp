/*
 * Shows a dark bar at the bottom of its parent with file facts on the left, a message or marks
 * badge in the middle and zoom controls on the right. Changes to the item, the store's messages or
 * the zoom all lead to refresh(), which sets texts and visibility flags and then calls place().
 * place() asks arrange() how much room the parts need, sizes the bar and has layoutParts() apply
 * the same calculation to the widgets. The flags must be set before measuring, because arrange()
 * reads them. Slider and zoom state update each other, with two flags to keep them from looping.
 */
#include "ui/image/ExifOverlayView.h"

#include "files/ExifReader.h"
#include "library/ImageStore.h"
#include "platform/BackgroundWork.h"
#include "platform/ThreadPools.h"
#include "ui/image/ZoomGeometry.h"
#include "ui/image/ZoomPanState.h"
#include "ui/kit/ExternalMetadataBadge.h"
#include "ui/kit/Icons.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/Theme.h"
#include "ui/kit/UnsavedMarksNote.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QToolButton>
#include <QtConcurrent/QtConcurrent>

namespace {

constexpr int kPadH = ExifOverlayView::padH;
constexpr int kPadV = 12;
// How far the bar is raised from the parent's bottom edge while the chrome is hidden.
constexpr int kChromeLift = 48;
constexpr int kSliderWidth = 110;

QFont mono(int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// Mouse events pass through the label to the widget that holds it. For the message text this
// matters: a click on the words has to reach m_message, where the event filter waits for it.
QLabel* whiteLabel(QWidget* parent, const QFont& font)
{
    auto* label = new QLabel(parent);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(pal);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

ExternalMetadataBadge::Marks marksOf(const ImageItem& item)
{
    ExternalMetadataBadge::Marks marks;
    marks.isTagged = item.isTagged();
    marks.rating = item.starRating() >= 1 ? std::optional<int>(int(item.starRating())) : std::nullopt;
    marks.colorLabel = item.colourLabel();
    marks.isRejected = item.isRejected();
    return marks;
}

// The marks badge at 1.1 times its size.
class ScaledBadge : public QWidget {
public:
    // The badge is drawn with a margin of 2 on each side, hence the 4 added to its size and the
    // translation before scaling. A shape of 40 by 16 becomes 48 by 21.6, rounded to 48 by 22.
    // Since it sets a fixed size and has no size hint of its own, arrange() also looks at the
    // minimum size.
    static constexpr qreal scale = 1.1;
    explicit ScaledBadge(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setMarks(const ExternalMetadataBadge::Marks& marks)
    {
        m_marks = marks;
        const QSizeF shape = ExternalMetadataBadge::layout(marks).size;
        setFixedSize(QSizeF(shape.width() * scale + 4, shape.height() * scale + 4).toSize());
        update();
    }
    const ExternalMetadataBadge::Marks& marks() const { return m_marks; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(2, 2);
        p.scale(scale, scale);
        ExternalMetadataBadge::paint(&p, QPointF(0, 0), m_marks);
    }

private:
    ExternalMetadataBadge::Marks m_marks;
};

} // namespace

ExifOverlayView::ExifOverlayView(ImageStore& store, ZoomPanState& zoom, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_zoom(zoom)
{
    setObjectName(QStringLiteral("exifOverlay"));

    // The middle item, behind the bottom row.
    m_message = new QWidget(this);
    auto* messageRow = new QHBoxLayout(m_message);
    messageRow->setContentsMargins(0, 0, 0, 0);
    messageRow->setSpacing(6);
    m_swapSymbol = new SymbolView(QStringLiteral("arrow.left.arrow.right"), 12, [] { return QColor(Qt::white); },
                                  QSize(14, 16), std::nullopt, m_message);
    messageRow->addWidget(m_swapSymbol);
    m_failureSymbol = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 12, &Theme::Colors::systemOrange,
                                     QSize(15, 16), std::nullopt, m_message);
    m_failureSymbol->hide();
    messageRow->addWidget(m_failureSymbol);
    m_messageBadge = new ScaledBadge(m_message);
    m_messageBadge->hide();
    // Inserted at the front, so the marks stand left of the symbols and the text.
    messageRow->insertWidget(0, m_messageBadge);
    m_messageText = whiteLabel(m_message, Theme::Typography::system(12, QFont::Medium));
    m_messageText->setObjectName(QStringLiteral("exifBarMessage"));
    // A message is never cut: where the bar is short of room it takes more lines.
    m_messageText->setWordWrap(true);
    messageRow->addWidget(m_messageText, 1);
    m_message->setAttribute(Qt::WA_TransparentForMouseEvents); // but while it shows the note of unsaved marks
    // The filter sees clicks meant for m_message, which eventFilter() turns into selecting the
    // images with unsaved marks.
    m_message->installEventFilter(this);
    m_message->hide();
    m_badge = new ScaledBadge(this);
    m_badge->hide();

    // The bottom row: file facts, a flexible space, the zoom controls.
    m_row = new QWidget(this);
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_factsBox = new QWidget(m_row);
    m_factsBox->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_factsLayout = new QHBoxLayout(m_factsBox);
    m_factsLayout->setContentsMargins(0, 0, 0, 0);
    m_factsLayout->setSpacing(14);
    // Five labels cover the longest list factTexts() can give: file name, shutter speed, aperture,
    // ISO and date. A further fact would need a further label here, or its width would be counted
    // without its text being shown.
    for (int i = 0; i < 5; ++i) {
        QLabel* label = whiteLabel(m_factsBox, mono(12, i == 0 ? QFont::Medium : QFont::Normal));
        m_factsLayout->addWidget(label);
        m_factLabels.append(label);
    }
    row->addWidget(m_factsBox);
    row->addStretch(1);

    m_zoomControls = new QWidget(m_row);
    auto* controls = new QHBoxLayout(m_zoomControls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(6);
    const auto white = [] { return QColor(Qt::white); };
    controls->addWidget(new SymbolView(QStringLiteral("minus.magnifyingglass"), 11, white, QSize(13, 16),
                                       std::nullopt, m_zoomControls));
    m_slider = new QSlider(Qt::Horizontal, m_zoomControls);
    m_slider->setObjectName(QStringLiteral("zoomSlider"));
    m_slider->setRange(0, sliderSteps);
    m_slider->setFixedWidth(kSliderWidth);
    m_slider->setFocusPolicy(Qt::NoFocus);
    m_slider->setStyleSheet(QStringLiteral(
        "QSlider { background: transparent; }"
        "QSlider::groove:horizontal { height: 4px; background: rgba(255,255,255,80); border-radius: 2px; }"
        "QSlider::sub-page:horizontal { height: 4px; background: white; border-radius: 2px; }"
        "QSlider::handle:horizontal { background: white; width: 14px; height: 14px; margin: -5px 0;"
        " border-radius: 7px; }"));
    controls->addWidget(m_slider);
    controls->addWidget(new SymbolView(QStringLiteral("plus.magnifyingglass"), 11, white, QSize(13, 16),
                                       std::nullopt, m_zoomControls));
    m_zoomLabel = whiteLabel(m_zoomControls, mono(11));
    // A fixed width keeps the slider and the middle item from shifting as the percentage gains or
    // loses a digit.
    m_zoomLabel->setFixedWidth(38);
    m_zoomLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    controls->addWidget(m_zoomLabel);
    m_fitButton = new QToolButton(m_zoomControls);
    m_fitButton->setObjectName(QStringLiteral("fitButton"));
    m_fitButton->setFocusPolicy(Qt::NoFocus);
    m_fitButton->setAutoRaise(true);
    m_fitButton->setToolTip(tr("Fit to window  (Space)"));
    m_fitButton->setIcon(QIcon(QPixmap::fromImage(Icons::image(QStringLiteral("arrow.up.left.and.arrow.down.right"), 11,
                                                               Qt::white, QFont::Normal, 2.0))));
    m_fitButton->setIconSize(QSize(11, 11));
    m_fitButton->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 2px; }"));
    m_fitButton->setCursor(Qt::ArrowCursor);
    controls->addWidget(m_fitButton);
    row->addWidget(m_zoomControls);

    // Only the bottom row is managed by the layout. The message and the badge are plain children
    // that layoutParts() positions by hand, which lets them sit centred in the whole bar.
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(kPadH, kPadV, kPadH, kPadV);
    outer->setSpacing(0);
    outer->addWidget(m_row);

    // The percentage over the slider while it is dragged; above the bar, so in the parent.
    m_bubble = new QLabel(parent);
    m_bubble->setObjectName(QStringLiteral("zoomBubble"));
    m_bubble->setFont(mono(11, QFont::DemiBold));
    m_bubble->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_bubble->setStyleSheet(QStringLiteral(
        "#zoomBubble { background: white; color: black; border-radius: 5px; padding: 3px 7px; }"));
    m_bubble->hide();

    connect(m_slider, &QSlider::valueChanged, this, &ExifOverlayView::sliderChanged);
    // While this flag is set refreshZoom() leaves the slider alone, so the handle stays under the
    // pointer instead of being moved to a recomputed position.
    connect(m_slider, &QSlider::sliderPressed, this, [this] {
        m_isDraggingSlider = true;
        placeBubble();
    });
    connect(m_slider, &QSlider::sliderReleased, this, [this] {
        m_isDraggingSlider = false;
        placeBubble();
    });
    connect(m_fitButton, &QToolButton::clicked, this, [this] {
        m_zoom.setIsFitMode(true);
        m_zoom.resetPan();
    });
    connect(&m_zoom, &ZoomPanState::isFitModeChanged, this, &ExifOverlayView::refreshZoom);
    connect(&m_zoom, &ZoomPanState::factorChanged, this, &ExifOverlayView::refreshZoom);
    connect(&m_store, &ImageStore::swapMessageChanged, this, &ExifOverlayView::refresh);
    connect(&m_store, &ImageStore::statusMessageChanged, this, &ExifOverlayView::refresh);
    connect(&m_store, &ImageStore::unsavedMarksNoteChanged, this, &ExifOverlayView::refresh);

    refreshZoom();
    refresh();
}

bool ExifOverlayView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_message && m_messageIsUnsavedNote) {
        const auto type = event->type();
        if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)
            && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            return true; // the release is the click; the image under the bar does not pan
        if (type == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // Letting go outside the message cancels the click, as with a button. The release is
            // consumed either way, because its press was consumed as well.
            if (m_message->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
                m_store.selectUnsavedImages();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ----- Pure rules -----

ExifOverlayView::Visibility ExifOverlayView::visibility(bool hideChrome, bool hasCenterContent, bool isFitMode)
{
    // With the chrome shown all three parts are on. With it hidden there are three outcomes:
    // zoomed in gives the bar and its bottom row without facts; fitted with a message or marks
    // gives the middle item alone; fitted with neither gives no bar.
    Visibility v;
    v.bar = !hideChrome || hasCenterContent || !isFitMode;
    v.bottomRow = v.bar && !(hideChrome && isFitMode);
    v.facts = v.bottomRow && !hideChrome;
    return v;
}

bool ExifOverlayView::hasCenterContent(const std::optional<QString>& message, bool isTagged, bool isRejected,
                                       qint64 starRating, const std::optional<QString>& colourLabel)
{
    return message.has_value() || isTagged || isRejected || starRating != 0 || colourLabel.has_value();
}

std::optional<ExifOverlayView::Message> ExifOverlayView::shownMessage(const std::optional<QString>& statusMessage,
                                                                      const std::optional<QString>& swapMessage,
                                                                      const std::optional<QString>& unsavedMarksNote)
{
    // The order is the priority: a status message hides a swap message, and both hide the note of
    // unsaved marks. The two flags are warning, which selects the orange symbol, and lasting,
    // which is set for the note alone and makes it clickable and accompanied by the marks badge.
    if (statusMessage)
        return Message { *statusMessage, true, false };
    if (swapMessage)
        return Message { *swapMessage, false, false };
    if (unsavedMarksNote)
        return Message { *unsavedMarksNote, true, true };
    return std::nullopt;
}

std::optional<ExifOverlayView::Message> ExifOverlayView::currentMessage() const
{
    return shownMessage(m_store.statusMessage(), m_store.swapMessage(), m_store.unsavedMarksNote());
}

QStringList ExifOverlayView::factTexts(const ExifInfo& exif)
{
    // The file name goes first even when it is empty, because the measuring code treats the first
    // entry as the name, with its own font. Empty exposure values are skipped, so later facts move
    // up.
    QStringList texts { exif.filename };
    for (const QString* text : { &exif.shutterSpeed, &exif.aperture, &exif.iso })
        if (!text->isEmpty())
            texts << *text;
    if (exif.captureDate)
        texts << formatCaptureDate(*exif.captureDate);
    return texts;
}

// Shares the bar's width between facts, middle item and zoom controls, without touching a widget.
// The zoom controls keep their full width; the facts give way before the file name does, and the
// name is cut last. arrange() supplies the measured widths.
ExifOverlayView::BarLayout ExifOverlayView::barLayout(int width, const BarParts& parts)
{
    BarLayout layout;
    const int zoomLeft = width - padH - parts.zoom;
    const int right = zoomLeft - partGap; // where the middle item ends at the latest
    const int room = std::max(0, right - padH);
    if (parts.middle <= 0) {
        layout.factsWidth = room;
        return layout;
    }
    const int natural = parts.middle;
    // The clamps guarantee least <= wrapped <= natural, which the chain of cases below relies on.
    const int wrapped = std::clamp(parts.middleWrapped, 0, natural);
    const int least = std::clamp(parts.middleLeast, 0, wrapped);
    // The middle item takes `middle` pixels, centred unless that leaves the facts less than
    // `kept`; once the facts are short of room it goes right up to the zoom controls.
    const auto place = [&](int kept, int middle, bool factsShort) {
        // Suppose padH 20, partGap 10, width 1000 and zoom 250: right is 720 and room 700. A
        // middle item of 200 beside facts of 300 can be centred at 400, since the facts need it no
        // further left than 330. With facts of 390 that limit becomes 420, so the item moves
        // there, off centre. The outer bounds keep it between the left padding and the zoom
        // controls.
        layout.middleWidth = std::max(0, std::min(middle, room));
        const int last = right - layout.middleWidth;
        const int leftmost = factsShort ? last : padH + kept + partGap;
        layout.middleLeft = std::max(padH, std::min(std::max((width - layout.middleWidth) / 2, leftmost), last));
        layout.factsWidth = std::max(0, layout.middleLeft - partGap - padH);
    };
    // The cases run from least to greatest loss. Take room 500, facts 300, name 120 and a gap of
    // 10, so 190 is free beside the facts and 370 beside the name. A message of 150 fits on one
    // line; one of 250 that may wrap to 180 gets 190 and wraps; one of 350 that needs 200 wrapped
    // stays on one line while facts are dropped; one of 600 wraps within 370. If even its longest
    // word does not fit beside the name, it takes up to half the room, or that word's width if
    // larger.
    const int besideFacts = room - parts.facts - partGap;
    const int besideName = room - parts.name - partGap;
    if (natural <= besideFacts)
        place(parts.facts, natural, false);
    else if (wrapped <= besideFacts)
        place(parts.facts, besideFacts, false);
    else if (natural <= besideName)
        place(parts.name, natural, true);
    else if (least <= besideName)
        place(parts.name, besideName, true);
    else
        place(0, std::max(least, std::min(natural, room / 2)), true);
    return layout;
}

int ExifOverlayView::messageMinWidth(int textWidth, int longestWordWidth)
{
    // A third of the text, rounded up, but no less than the longest word, so that no word has to
    // be broken: text 100 wide with a longest word of 30 gives 34, with a longest word of 50 it
    // gives 50.
    return std::max((textWidth + 2) / 3, longestWordWidth);
}

QStringList ExifOverlayView::fitFacts(const QStringList& facts, const QFontMetrics& metrics,
                                      const QFontMetrics& firstMetrics, int spacing, int available)
{
    QStringList shown = facts;
    const auto total = [&] {
        int sum = 0;
        for (int i = 0; i < shown.size(); ++i)
            sum += (i == 0 ? firstMetrics : metrics).horizontalAdvance(shown[i]) + (i > 0 ? spacing : 0);
        return sum;
    };
    // Facts are dropped from the end, the date first, and the name stays. With a name of 120,
    // three facts of 50, spacing 14 and 200 available, the total falls from 312 to 248 to 184,
    // leaving the name and one fact.
    while (shown.size() > 1 && total() > available)
        shown.removeLast();
    // Cutting in the middle keeps both the start of the name and its extension readable. When not
    // even a shortened name fits, the list ends up empty.
    if (!shown.isEmpty() && total() > available)
        shown[0] = firstMetrics.elidedText(shown[0], Qt::ElideMiddle, std::max(0, available));
    if (!shown.isEmpty() && shown[0].isEmpty())
        shown.clear();
    return shown;
}

// Measures the parts for a given bar width and changes nothing, so place() can find the height
// before the bar has its size and layoutParts() can repeat the calculation afterwards. It uses
// isHidden(), which reflects a part's own flag, so the result also holds while the bar itself is
// off screen. refresh() must have set those flags and the message text first.
ExifOverlayView::Arrangement ExifOverlayView::arrange(int barWidth) const
{
    Arrangement a;
    if (!m_item)
        return a;
    a.middle = !m_message->isHidden() ? m_message : (!m_badge->isHidden() ? m_badge : nullptr);
    const std::optional<Message> shown = currentMessage();
    a.text = shown ? shown->text : QString();
    const int zoomWidth = m_row->isHidden() ? 0 : m_zoomControls->sizeHint().width();

    // The middle item's width on one line, and the least it may take (a message wraps).
    int natural = 0, wrapped = 0, least = 0, extras = 0, symbolsHeight = 0;
    if (a.middle == m_message) {
        const QFontMetrics metrics = m_messageText->fontMetrics();
        const auto* row = static_cast<QHBoxLayout*>(m_message->layout());
        for (int i = 0; i < row->count(); ++i)
            if (QWidget* w = row->itemAt(i)->widget(); w && w != m_messageText && !w->isHidden()) {
                const QSize size = w->sizeHint().expandedTo(w->minimumSize()); // the badge has a fixed size only
                // Symbols and badge keep their size whatever the text does, so their widths and
                // spacings are added to each of the three message widths. With extras of 20, a
                // text of 300 and a longest word of 80, natural is 320, wrapped 120 and least 100.
                extras += size.width() + row->spacing();
                symbolsHeight = std::max(symbolsHeight, size.height());
            }
        const int textWidth = metrics.horizontalAdvance(a.text) + 1;
        int longestWord = 0;
        for (const QString& word : a.text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            longestWord = std::max(longestWord, metrics.horizontalAdvance(word) + 1);
        natural = extras + textWidth;
        wrapped = extras + messageMinWidth(textWidth, longestWord);
        least = extras + longestWord;
    } else if (a.middle) {
        // A badge cannot wrap, so its three widths are equal.
        natural = wrapped = least = a.middle->sizeHint().expandedTo(a.middle->minimumSize()).width();
    }
    int factsWidth = 0, nameWidth = 0;
    if (!m_factLabels.isEmpty() && !m_factsBox->isHidden()) {
        const QFontMetrics first = m_factLabels.first()->fontMetrics(), rest = m_factLabels.last()->fontMetrics();
        for (int i = 0; i < m_facts.size(); ++i)
            factsWidth += (i == 0 ? first : rest).horizontalAdvance(m_facts[i]) + (i > 0 ? m_factsLayout->spacing() : 0);
        nameWidth = m_facts.isEmpty() ? 0 : first.horizontalAdvance(m_facts.first()) + 1;
        factsWidth += 1;
    }
    a.layout = barLayout(barWidth, { zoomWidth, natural, wrapped, least, factsWidth, nameWidth });
    // Here barLayout()'s result is replaced: with no facts or zoom controls to avoid, the item is
    // simply centred. A bar of 240 and an item of 200 put it at 20.
    if (m_row->isHidden()) // the bar is only the middle item, as wide as it (a message wraps within it)
        a.layout = { (barWidth - std::min(natural, barWidth)) / 2, std::min(natural, barWidth), 0 };
    if (a.middle == m_badge && a.layout.middleWidth < natural)
        a.middle = nullptr; // no room beside the zoom controls: the badge cannot shrink
    if (a.middle == m_message) {
        // The height comes from the label's current text at the width left after the symbols, so
        // the label must already hold the whole message; refresh() sees to that before place().
        // The lower bound of 1 avoids asking for a zero or negative width.
        a.middleHeight = std::max(symbolsHeight, m_messageText->heightForWidth(std::max(1, a.layout.middleWidth - extras)));
    } else if (a.middle) {
        a.middleHeight = a.middle->sizeHint().expandedTo(a.middle->minimumSize()).height();
    }
    return a;
}

// Applies arrange() at the bar's present width. It runs from place() when the content changes and
// from resizeEvent() when the size does.
void ExifOverlayView::layoutParts()
{
    if (!m_item)
        return;
    const Arrangement a = arrange(width());
    if (a.middle == m_message)
        m_messageText->setText(a.text); // whole: it wraps where the bar is short of room

    const QStringList facts = m_factLabels.isEmpty()
        ? QStringList()
        : fitFacts(m_facts, m_factLabels.last()->fontMetrics(), m_factLabels.first()->fontMetrics(),
                   m_factsLayout->spacing(), a.layout.factsWidth);
    for (int i = 0; i < m_factLabels.size(); ++i) {
        m_factLabels[i]->setText(i < facts.size() ? facts[i] : QString());
        // Unused labels are hidden, not just emptied, because the layout would still add its
        // spacing around an empty visible label.
        m_factLabels[i]->setVisible(i < facts.size());
    }
    m_factsBox->setMaximumWidth(std::max(0, a.layout.factsWidth));

    if (!m_badge->isHidden() && a.middle != m_badge)
        m_badge->hide();
    if (a.middle) {
        a.middle->setGeometry(QRect(a.layout.middleLeft, (this->height() - a.middleHeight) / 2, a.layout.middleWidth,
                                    a.middleHeight));
        // Puts the item behind the bottom row, so the zoom controls stay on top and receive their
        // own clicks.
        a.middle->lower();
    }
}

QString ExifOverlayView::formatCaptureDate(const QDateTime& date)
{
    // The time is converted to the computer's time zone, and the default locale supplies the month
    // name.
    return QLocale().toString(date.toLocalTime(), QStringLiteral("dd MMM yyyy, HH:mm:ss"));
}

// ----- State -----

void ExifOverlayView::setItem(const ImageItemPtr& item)
{
    if (item == m_item)
        return;
    // The old item's connections go before m_item changes; otherwise a mark set on an image no
    // longer shown would still refresh the bar.
    for (const auto& connection : std::as_const(m_itemConnections))
        disconnect(connection);
    m_itemConnections.clear();
    m_item = item;
    if (m_item) {
        ImageItem* raw = m_item.get();
        for (auto signal : { &ImageItem::isTaggedChanged, &ImageItem::isRejectedChanged,
                             &ImageItem::starRatingChanged, &ImageItem::colourLabelChanged })
            m_itemConnections << connect(raw, signal, this, &ExifOverlayView::refresh);
        m_itemConnections << connect(raw, &ImageItem::exifInfoChanged, this, &ExifOverlayView::refresh);
    }
    // Must come before refresh(): it discards the facts read for the previous image, which
    // shownExif() would otherwise merge into the new one.
    readMissingFacts();
    refresh();
}

// A folder opened from the metadata cache gives items without exposure facts (the cache record
// does not hold them): they are read from the shown file, off the main thread, and dropped
// when another image is shown by the time they arrive.
void ExifOverlayView::readMissingFacts()
{
    // The serial rises even when nothing needs reading, so a read still running for the previous
    // image is out of date from here on and its result is ignored.
    const quint64 serial = ++m_factsSerial;
    m_readFacts.reset();
    if (!m_item)
        return;
    // One known exposure value is enough to skip the read; it starts only when all three are
    // empty.
    const ExifInfo& known = m_item->exifInfo();
    if (!known.shutterSpeed.isEmpty() || !known.aperture.isEmpty() || !known.iso.isEmpty())
        return;
    // The task holds its own copy of the url and does not touch the item, which may be replaced
    // while the file is being read.
    BackgroundWork::whenDone(QtConcurrent::run(ThreadPools::utility(),
                                               [url = m_item->url] { return ExifReader::readExifTakingGate(url); }),
                             this, [this, serial](ExifInfo info) {
                                 if (serial != m_factsSerial)
                                     return;
                                 m_readFacts = info;
                                 refresh();
                             });
}

ExifInfo ExifOverlayView::shownExif() const
{
    ExifInfo exif = m_item ? m_item->exifInfo() : ExifInfo();
    // Values the item has itself win; the read ones only fill gaps. Nothing is written back to the
    // item, and only these three fields are filled, so a missing capture date stays missing.
    if (m_readFacts) {
        for (auto field : { &ExifInfo::shutterSpeed, &ExifInfo::aperture, &ExifInfo::iso })
            if ((exif.*field).isEmpty())
                exif.*field = (*m_readFacts).*field;
    }
    return exif;
}

void ExifOverlayView::setHideChrome(bool hideChrome)
{
    if (m_hideChrome == hideChrome)
        return;
    m_hideChrome = hideChrome;
    refresh();
}

void ExifOverlayView::setShown(bool shown)
{
    if (m_shown == shown)
        return;
    m_shown = shown;
    refresh();
}

ExifOverlayView::Visibility ExifOverlayView::currentVisibility() const
{
    // This check also protects the item accesses below, so callers need not test for an item
    // themselves.
    if (!m_item || !m_shown)
        return {};
    return visibility(m_hideChrome,
                      hasCenterContent(currentMessage() ? std::optional<QString>(currentMessage()->text) : std::nullopt,
                                       m_item->isTagged(), m_item->isRejected(),
                                       m_item->starRating(), m_item->colourLabel()),
                      m_zoom.isFitMode());
}

// Returns what the labels hold after fitting, so dropped facts are absent and a long name appears
// shortened.
QStringList ExifOverlayView::shownFacts() const
{
    QStringList texts;
    if (!m_factsBox->isHidden())
        for (QLabel* label : m_factLabels)
            if (!label->isHidden())
                texts << label->text();
    return texts;
}

QString ExifOverlayView::zoomLabelText() const
{
    return m_zoomLabel->text();
}

QString ExifOverlayView::middleText() const
{
    if (!m_message->isHidden())
        return m_messageText->text();
    if (!m_badge->isHidden())
        return QStringLiteral("badge");
    return {};
}

ExifOverlayView::PartRects ExifOverlayView::partRects() const
{
    PartRects rects;
    // The fact labels and the zoom controls sit in nested widgets, so their positions are mapped
    // into the bar. The middle items are its direct children and their geometry can be used as it
    // is.
    const auto inBar = [this](const QWidget* w) { return QRect(w->mapTo(this, QPoint(0, 0)), w->size()); };
    for (QLabel* label : m_factLabels)
        if (label->isVisibleTo(this) && !label->text().isEmpty())
            rects.facts = rects.facts.united(QRect(inBar(label).topLeft(), QSize(label->sizeHint().width(), label->height())));
    for (QWidget* middle : { m_message, m_badge })
        if (middle->isVisibleTo(this))
            rects.middle = middle->geometry();
    if (m_row->isVisibleTo(this))
        rects.zoom = inBar(m_zoomControls);
    return rects;
}

// Brings every part into line with the item and the messages, then places the bar. Texts and flags
// come first because place() measures what they leave behind. Without an item it goes straight to
// place(), which hides the bar.
void ExifOverlayView::refresh()
{
    if (!m_item) {
        place();
        return;
    }
    m_facts = factTexts(shownExif());

    const std::optional<Message> message = currentMessage();
    const bool warning = message && message->warning;
    m_swapSymbol->setVisible(!warning);
    m_failureSymbol->setVisible(warning);
    const bool marked = hasCenterContent(std::nullopt, m_item->isTagged(), m_item->isRejected(), m_item->starRating(),
                                         m_item->colourLabel());
    m_messageText->setText(message ? message->text : QString());
    m_message->setVisible(message.has_value());
    static_cast<ScaledBadge*>(m_badge)->setMarks(marksOf(*m_item));
    static_cast<ScaledBadge*>(m_messageBadge)->setMarks(marksOf(*m_item));
    // The two badges exclude each other: the separate one shows marks when there is no message,
    // the one inside the message shows them beside the lasting note. A passing message hides the
    // marks until it is gone.
    m_badge->setVisible(!message && marked);
    m_messageBadge->setVisible(message && message->lasting && marked);
    // The note of unsaved marks leads to those images, as in the grid.
    m_messageIsUnsavedNote = message && message->lasting;
    // Only the note takes the mouse. Under other messages clicks go on through, so the image can
    // still be panned there.
    m_message->setAttribute(Qt::WA_TransparentForMouseEvents, !m_messageIsUnsavedNote);
    UnsavedMarksNote::showAsClickable(m_message, m_messageIsUnsavedNote);

    const Visibility v = currentVisibility();
    m_row->setVisible(v.bottomRow);
    m_factsBox->setVisible(v.facts);
    place();
}

void ExifOverlayView::refreshZoom()
{
    m_zoomLabel->setText(ZoomGeometry::zoomLabel(m_zoom.isFitMode(), m_zoom.factor()));
    m_bubble->setText(ZoomGeometry::zoomLabel(m_zoom.isFitMode(), m_zoom.factor()));
    if (!m_isDraggingSlider) {
        // setValue() emits valueChanged, and without this flag sliderChanged() would treat it as
        // the user's doing: it would leave fit mode and replace the exact factor with the one
        // belonging to the rounded slider step.
        m_settingSlider = true;
        m_slider->setValue(qRound(std::clamp(ZoomGeometry::sliderValue(m_zoom.factor()), 0.0, 1.0) * sliderSteps));
        m_settingSlider = false;
    }
    // Leaving or entering fit mode can change which parts are visible, so a zoom change needs the
    // full refresh. The bubble follows last, when its text and the slider's place are settled.
    refresh();
    placeBubble();
}

void ExifOverlayView::sliderChanged(int value)
{
    if (m_settingSlider)
        return;
    // The division is done in double, since whole numbers would give 0 for each step below the
    // last. If sliderSteps were 1000, step 250 would give 0.25. The factor is set before fit mode
    // ends, so the view leaves fit mode with the new factor in place.
    m_zoom.setFactor(ZoomGeometry::factorForSlider(double(value) / sliderSteps));
    m_zoom.setIsFitMode(false);
}

// ----- Placement and drawing -----

void ExifOverlayView::place()
{
    QWidget* host = parentWidget();
    if (!host)
        return;
    const Visibility v = currentVisibility();
    if (!v.bar) {
        hide();
        placeBubble();
        return;
    }
    const int lift = m_hideChrome ? kChromeLift : 0;
    QRect bar;
    if (v.bottomRow) {
        // As tall as a message wrapped onto more lines needs.
        const Arrangement a = arrange(host->width());
        // The bar grows upwards from the bottom edge. With a parent 800 high, a row of 24 and a
        // message of 40, the bar is 64 high and starts at 736, or at 688 when lifted.
        const int height = std::max(m_row->sizeHint().height(), a.middleHeight) + 2 * kPadV;
        bar = QRect(0, host->height() - height - lift, host->width(), height);
    } else {
        // With the middle item alone the bar shrinks to fit around it. Were padH 20, an item of
        // 200 in a parent 1000 wide would give a bar of 240 starting at 380. The padding is taken
        // off first, so the finished bar does not exceed the parent.
        const Arrangement a = arrange(std::max(0, host->width() - 2 * kPadH));
        const QSize size(a.layout.middleWidth + 2 * kPadH, a.middleHeight + 2 * kPadV);
        bar = QRect((host->width() - size.width()) / 2, host->height() - size.height() - lift, size.width(),
                    size.height());
    }
    setGeometry(bar);
    // Called explicitly because setGeometry() brings no resize event when the size stays the same,
    // for instance when one message replaces another of equal size.
    layoutParts();
    show();
    // The bar goes above its siblings first and the bubble is raised after it; the other way round
    // the bar would cover the bubble.
    raise();
    placeBubble();
}

void ExifOverlayView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutParts();
    placeBubble();
}

void ExifOverlayView::placeBubble()
{
    if (!m_isDraggingSlider || isHidden() || m_row->isHidden()) {
        m_bubble->hide();
        return;
    }
    // The bubble takes the size of its current text before being centred, which is why
    // refreshZoom() sets the text before coming here.
    m_bubble->adjustSize();
    QWidget* host = parentWidget();
    const QPoint sliderCentre = m_slider->mapTo(host, m_slider->rect().center());
    // The bubble's centre sits 26 above the centre of the slider itself, not of its handle, so it
    // stays put during a drag. A bubble of 40 by 20 over a slider centred at (500, 700) goes to
    // (480, 664).
    m_bubble->move(sliderCentre.x() - m_bubble->width() / 2, sliderCentre.y() - 26 - m_bubble->height() / 2);
    m_bubble->show();
    m_bubble->raise();
}

void ExifOverlayView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Black at 55 percent: 0.55 * 255 is 140.25, rounded to an alpha of 140. The image stays
    // visible through it while the white text remains readable.
    p.fillRect(rect(), QColor(0, 0, 0, qRound(0.55 * 255)));
}
