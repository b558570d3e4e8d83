/*
 * Draws the veils that cover the window during a folder load and during high-resolution preview
 * generation. The functions in ProgressOverlayText turn counts and flags into bar values and
 * wording without touching a widget. FolderLoadingOverlay is fed from outside through setState,
 * whereas HiResPreviewProgressOverlay listens to its generator and reads everything afresh in
 * refresh. Both show their progress through LinearProgressBar.
 */
#include "ui/main/ProgressOverlays.h"

#include "library/HiResPreviewGenerator.h"
#include "ui/bars/BarRules.h"
#include "ui/kit/OverlayCard.h"
#include "ui/kit/Theme.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>

namespace ProgressOverlayText {

QString percent(double progress)
{
    return QString::number(flooredPercent(progress)) + QLatin1Char('%');
}

Bar hiResBar(int total, int remaining, bool isCancelling)
{
    // Cancelling resets the counts to 0 at once, so the 1 then fills the bar.
    Bar bar;
    // The bar's total is never below 1, so an empty run gives 0 of 1. With 10 in total and 4
    // remaining the value is 6; the clamp covers counts that briefly disagree.
    bar.total = total >= 2 ? total : 1;
    bar.value = std::clamp(isCancelling ? 1 : total - remaining, 0, bar.total);
    return bar;
}

// Cancelling outranks waiting, and waiting outranks the count, so only one state is ever worded.
QString hiResStatus(int total, int remaining, bool isWaiting, bool isCancelling)
{
    if (isCancelling)
        return QStringLiteral("Canceling\u2026");
    if (isWaiting)
        return QStringLiteral("High-res previews will start generating once other background tasks are complete. "
                              "Please wait\u2026");
    return QStringLiteral("Generating high-res previews \u2014 %1 of %2\u2026").arg(total - remaining).arg(total);
}

// An empty result means there is no estimate to show, and refresh then hides the line.
QString etaLine(std::optional<int> etaSeconds, bool isWaiting, bool isCancelling)
{
    if (isCancelling || isWaiting || !etaSeconds || *etaSeconds < 0)
        return {};
    // 59 gives "59s", 89 gives "1m" because (89 + 30) / 60 is cut to 1, and 90 gives "2m".
    const int s = *etaSeconds;
    // One unit only: seconds under a minute, whole minutes (rounded) from a minute on.
    const QString duration = s < 60 ? QStringLiteral("%1s").arg(s) : QStringLiteral("%1m").arg((s + 30) / 60);
    return QStringLiteral("About %1 remaining").arg(duration);
}

} // namespace ProgressOverlayText

namespace {

QColor withAlpha(QColor colour, double alpha)
{
    // Scales the alpha the colour already has: 0.5 applied to a half-transparent colour gives
    // 0.25.
    colour.setAlphaF(colour.alphaF() * alpha);
    return colour;
}

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    QPalette palette = l->palette();
    // QLabel paints plain text in the WindowText role, so this colours one label without a style
    // sheet.
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

void centre(QWidget* veil, QWidget* card)
{
    auto* outer = new QVBoxLayout(veil);
    outer->setContentsMargins(0, 0, 0, 0);
    // The alignment keeps the card at its own size; without it the layout would stretch the card
    // over the veil.
    outer->addWidget(card, 0, Qt::AlignCenter);
}

} // namespace

// ----- LinearProgressBar -----

LinearProgressBar::LinearProgressBar(QColor tint, int width, double thickness, QWidget* parent)
    : QWidget(parent)
    , m_tint(std::move(tint))
{
    // A fractional thickness is rounded up to whole pixels, so 10.4 becomes 11.
    setFixedSize(width, int(std::ceil(thickness)));
}

void LinearProgressBar::setProgress(double value, double total)
{
    m_value = value;
    m_total = total;
    update();
}

double LinearProgressBar::fraction() const
{
    // Written as a negation so that a NaN total is caught along with zero and negative ones,
    // before the division.
    if (!(m_total > 0) || !std::isfinite(m_value))
        return 0;
    return std::clamp(m_value / m_total, 0.0, 1.0);
}

void LinearProgressBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track(rect());
    const double radius = track.height() / 2;
    p.setBrush(withAlpha(Theme::Colors::secondaryText(), 0.35));
    p.drawRoundedRect(track, radius, radius);
    const double filled = track.width() * fraction();
    if (filled > 0) {
        p.setBrush(m_tint);
        // The fill is at least as wide as it is high, so the rounded ends keep their shape: 1% of
        // a 280-pixel bar is 2.8 pixels, drawn 5 wide at a height of 5.
        p.drawRoundedRect(QRectF(track.left(), track.top(), std::max(filled, track.height()), track.height()), radius,
                          radius);
    }
}

// ----- FolderLoadingOverlay -----

FolderLoadingOverlay::FolderLoadingOverlay(QWidget* parent)
    : OverlayVeil(0.6, parent)
{
    setObjectName(QStringLiteral("folderLoadingOverlay"));
    // A thin dark material under white text, in either scheme: it hides the detail beneath.
    auto* card = new MaterialCard({ QColor(28, 28, 30), 0.78, 16, 32, 16 }, this);
    m_message = label(QString(), Theme::Typography::system(14, QFont::Medium), Qt::white, card);
    m_bar = new LinearProgressBar(Qt::white, 280, 5, card);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    m_percent = label(QString(), mono, withAlpha(Qt::white, 0.7), card);
    card->column()->addWidget(m_message, 0, Qt::AlignHCenter);
    card->column()->addWidget(m_bar, 0, Qt::AlignHCenter);
    card->column()->addWidget(m_percent, 0, Qt::AlignHCenter);
    centre(this, card);
    setState(QString(), 0);
}

// Progress is a fraction from 0 to 1, hence the fixed total of 1.0.
void FolderLoadingOverlay::setState(const QString& message, double progress)
{
    m_message->setText(message);
    m_bar->setProgress(progress, 1.0);
    m_percent->setText(ProgressOverlayText::percent(progress));
}

QString FolderLoadingOverlay::messageText() const
{
    return m_message->text();
}

QString FolderLoadingOverlay::percentText() const
{
    return m_percent->text();
}

// ----- HiResPreviewProgressOverlay -----

HiResPreviewProgressOverlay::HiResPreviewProgressOverlay(HiResPreviewGenerator& generator,
                                                         std::function<void()> onCancel, QWidget* parent)
    : OverlayVeil(0.4, parent)
    , m_generator(generator)
    , m_onCancel(std::move(onCancel))
{
    setObjectName(QStringLiteral("hiResPreviewProgressOverlay"));
    auto* card = new MaterialCard({ QColor(), 0.94, 20, 48, 24 }, this);
    // The system bar's thickness, drawn 2.6 times as high.
    m_bar = new LinearProgressBar(Theme::Colors::accent(), 480, 4 * 2.6, card);
    const QColor secondary = Theme::Colors::secondaryText();
    m_status = label(QString(), Theme::Typography::system(17), secondary, card);
    // Wrapping at the bar's width keeps the long waiting text from widening the card.
    m_status->setWordWrap(true);
    m_status->setFixedWidth(480);
    m_eta = label(QString(), Theme::Typography::system(14), withAlpha(secondary, 0.8), card);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), card);
    m_cancel->setObjectName(QStringLiteral("hiResCancelButton"));
    m_cancel->setFont(Theme::Typography::system(15, QFont::DemiBold));
    m_cancel->setCursor(Qt::PointingHandCursor);
    const QColor accent = Theme::Colors::accent();
    // The colours are read once, at construction. The disabled shade needs HexArgb because the
    // plain name() leaves out the alpha.
    m_cancel->setStyleSheet(QStringLiteral("QPushButton#hiResCancelButton { background-color: %1; color: white;"
                                           " border: none; border-radius: 10px; padding: 14px 32px; }"
                                           "QPushButton#hiResCancelButton:pressed { background-color: %2; }"
                                           "QPushButton#hiResCancelButton:disabled { background-color: %3;"
                                           " color: rgba(255, 255, 255, 128); }")
                                .arg(accent.name(), accent.darker(120).name(), withAlpha(accent, 0.5).name(QColor::HexArgb)));
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // Once the generator reports that it is cancelling, a further click does nothing.
        if (m_onCancel && !m_generator.isCancelling())
            m_onCancel();
    });
    // Escape presses the button while it is enabled.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Window context lets Escape work wherever the focus is in the window, not just on this
    // overlay.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, m_cancel, [this] {
        if (m_cancel->isEnabled())
            m_cancel->click();
    });
    card->column()->addWidget(m_bar, 0, Qt::AlignHCenter);
    card->column()->addWidget(m_status, 0, Qt::AlignHCenter);
    card->column()->addWidget(m_eta, 0, Qt::AlignHCenter);
    card->column()->addWidget(m_cancel, 0, Qt::AlignHCenter);
    centre(this, card);

    // The braced list compiles only while the five signals share one signature; one with different
    // parameters needs its own connect.
    for (auto signal : { &HiResPreviewGenerator::totalChanged, &HiResPreviewGenerator::remainingChanged,
                         &HiResPreviewGenerator::isWaitingForBackgroundTasksChanged,
                         &HiResPreviewGenerator::isCancellingChanged, &HiResPreviewGenerator::etaSecondsChanged })
        connect(&m_generator, signal, this, &HiResPreviewProgressOverlay::refresh);
    // The signals report later changes only, so the first state is read here.
    refresh();
}

// Runs in full for whichever signal fired, so the bar, texts and button come from the same reading
// of the generator.
void HiResPreviewProgressOverlay::refresh()
{
    const int total = m_generator.total();
    const int remaining = m_generator.remaining();
    const bool waiting = m_generator.isWaitingForBackgroundTasks();
    const bool cancelling = m_generator.isCancelling();
    m_barValues = ProgressOverlayText::hiResBar(total, remaining, cancelling);
    m_bar->setProgress(m_barValues.value, m_barValues.total);
    m_status->setText(ProgressOverlayText::hiResStatus(total, remaining, waiting, cancelling));
    const QString eta = ProgressOverlayText::etaLine(m_generator.etaSeconds(), waiting, cancelling);
    m_eta->setText(eta);
    // A hidden label takes no room in the card's layout, where an empty one would leave a gap.
    m_eta->setVisible(!eta.isEmpty());
    // Disabling the button also silences Escape, whose handler checks isEnabled.
    m_cancel->setEnabled(!cancelling);
}

QString HiResPreviewProgressOverlay::statusText() const
{
    return m_status->text();
}

QString HiResPreviewProgressOverlay::etaText() const
{
    // isVisibleTo ignores whether the overlay itself is on screen, so the text can be read before
    // it is shown.
    return m_eta->isVisibleTo(this) ? m_eta->text() : QString();
}
