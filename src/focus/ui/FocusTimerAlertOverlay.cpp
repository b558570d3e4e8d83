/*
 * Shows the card that follows a focus session and keeps it matched to the timer. The free
 * functions in FocusCard decide picture and texts from the card's state and the seconds left,
 * without touching a widget. The overlay builds its widgets once, and refresh then applies those
 * decisions whenever the card or the remaining time changes. The button only calls the timer,
 * whose change signals bring the result back to refresh.
 */
#include "focus/ui/FocusTimerAlertOverlay.h"

#include "focus/ui/FocusControls.h"
#include "platform/Resources.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"

#include <QImageReader>
#include <QVBoxLayout>
#include <algorithm>

using Card = FocusTimerManager::PostFocusCard;

namespace FocusCard {

// Minutes are not padded and do not roll over into hours: 125 gives 2:05 and 3600 gives 60:00.
// Negative input is shown as 0:00.
QString countdownText(int seconds)
{
    const int s = std::max(0, seconds);
    return QString::asprintf("%d:%02d", s / 60, s % 60);
}

bool isBreakOver(Card card, int remainingSeconds)
{
    return card == Card::breakCountdown && remainingSeconds < 1;
}

// The order of the tests matters. A finished break without its picture falls through to the
// countdown, which then reads 0:00, and a break never shows the trophy. Any other card shows the
// trophy, or nothing if that picture did not load.
Picture picture(Card card, int remainingSeconds, bool hasTrophy, bool hasBreakOver)
{
    if (isBreakOver(card, remainingSeconds) && hasBreakOver)
        return Picture::breakOverImage;
    if (card == Card::breakCountdown)
        return Picture::countdown;
    if (hasTrophy)
        return Picture::trophyImage;
    return Picture::none;
}

QString subtitle(Card card, int remainingSeconds)
{
    return isBreakOver(card, remainingSeconds) ? QStringLiteral("Time to get back to work")
                                               : QStringLiteral("Nice work - take a short break.");
}

QString buttonTitle(Card card)
{
    return card == Card::breakCountdown ? QStringLiteral("Finished Break") : QStringLiteral("Start Break");
}

namespace {
// A missing file and one that cannot be decoded both give an empty optional, so a picture that is
// present is never a null image.
std::optional<QImage> loadPicture(const QString& name)
{
    const auto path = Resources::path(name, QStringLiteral("png"));
    if (!path)
        return std::nullopt;
    QImageReader reader(*path);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}
} // namespace

const Pictures& Pictures::shared()
{
    // Read once, safely against a concurrent first use.
    static const Pictures pictures { loadPicture(QStringLiteral("focus-trophy")),
                                     loadPicture(QStringLiteral("focus-break-timer")) };
    return pictures;
}

} // namespace FocusCard

FocusTimerAlertOverlay::FocusTimerAlertOverlay(FocusTimerManager& focusTimer, const FocusCard::Pictures& pictures,
                                               QWidget* parent)
    : OverlayVeil(0.65, parent)
    , m_timer(focusTimer)
    , m_pictures(pictures)
{
    setObjectName(QStringLiteral("focusTimerAlertOverlay"));
    m_card = new MaterialCard({ .inset = 56, .spacing = 28 }, this);
    QVBoxLayout* stack = m_card->column();
    // The card's width of 800 less the inset of 56 on both sides leaves 688 for text.
    const int innerWidth = 800 - 2 * 56;

    m_title = new ThemedLabel(QStringLiteral("Focus session complete"), Theme::Typography::system(32, QFont::Bold),
                              ThemedLabel::Ink::primary, m_card);
    m_title->setAlignment(Qt::AlignCenter);
    FocusControls::fitWrapped(m_title, innerWidth);
    stack->addWidget(m_title, 0, Qt::AlignHCenter);

    m_picture = new PictureView(QSize(200, 200), m_card);
    stack->addWidget(m_picture, 0, Qt::AlignHCenter);
    // As high as the picture above it, so the card keeps its height when the break ends and the
    // countdown gives way to the picture. refresh shows at most one of the two.
    m_countdownFrame = new QWidget(m_card);
    m_countdownFrame->setFixedHeight(200);
    auto* countdownColumn = new QVBoxLayout(m_countdownFrame);
    countdownColumn->setContentsMargins(0, 0, 0, 0);
    m_countdown = new ThemedLabel(QString(), Theme::Typography::system(72, QFont::Bold), ThemedLabel::Ink::primary,
                                  m_countdownFrame);
    m_countdown->setObjectName(QStringLiteral("breakCountdown"));
    m_countdown->setAlignment(Qt::AlignCenter);
    countdownColumn->addWidget(m_countdown, 0, Qt::AlignCenter);
    stack->addWidget(m_countdownFrame, 0, Qt::AlignHCenter);

    m_subtitle = new ThemedLabel(QString(), Theme::Typography::system(18), ThemedLabel::Ink::secondary, m_card);
    m_subtitle->setAlignment(Qt::AlignCenter);
    stack->addWidget(m_subtitle, 0, Qt::AlignHCenter);

    // The invalid colour selects the theme's accent. The fixed width keeps the button the same
    // size under both of its titles.
    m_button = new FilledActionButton(QString(), std::nullopt, QColor(), 16, m_card);
    m_button->setFixedWidth(260);
    connect(m_button, &QAbstractButton::clicked, this, [this] {
        // Chosen by the card's state at the moment of the click.
        if (m_timer.postFocusCard() == Card::breakCountdown)
            m_timer.finishBreakCard();
        else
            m_timer.beginBreakWithCardOpen();
    });
    stack->addWidget(m_button, 0, Qt::AlignHCenter);

    auto* centre = new QVBoxLayout(this);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(m_card, 0, Qt::AlignCenter);

    // Both signals are needed: the seconds alone turn a running break into a finished one while
    // the card stays breakCountdown.
    connect(&m_timer, &FocusTimerManager::postFocusCardChanged, this, &FocusTimerAlertOverlay::refresh);
    connect(&m_timer, &FocusTimerManager::remainingSecondsChanged, this, &FocusTimerAlertOverlay::refresh);
    // The countdown, subtitle and button were created with empty texts, and this first call fills
    // them in.
    refresh();
}

void FocusTimerAlertOverlay::refresh()
{
    using FocusCard::Picture;
    const Card card = m_timer.postFocusCard();
    const int remaining = m_timer.remainingSeconds();
    m_shown = FocusCard::picture(card, remaining, m_pictures.trophy.has_value(), m_pictures.breakOver.has_value());
    m_picture->setVisible(m_shown == Picture::breakOverImage || m_shown == Picture::trophyImage);
    // picture() returns an image value only when told that the matching optional is set, which is
    // what allows the dereferences here.
    if (m_shown == Picture::breakOverImage)
        m_picture->setImage(*m_pictures.breakOver);
    else if (m_shown == Picture::trophyImage)
        m_picture->setImage(*m_pictures.trophy);
    m_countdownFrame->setVisible(m_shown == Picture::countdown);
    // Set even while its frame is hidden, so the text is already current when the countdown
    // appears.
    m_countdown->setText(FocusCard::countdownText(remaining));
    m_subtitle->setText(FocusCard::subtitle(card, remaining));
    // The two subtitles differ in length, and the label keeps the fixed size of the previous text
    // until it is fitted again.
    FocusControls::fitWrapped(m_subtitle, 800 - 2 * 56);
    m_button->setContent(FocusCard::buttonTitle(card), std::nullopt);
}
