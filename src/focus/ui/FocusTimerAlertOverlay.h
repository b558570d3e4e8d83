#pragma once
// The card that leads from a finished focus period into a break and back: "Start Break" after
// the period, the break counted down with "Finished Break", and "Time to get back to work" once
// the break is up. Its two pictures (a trophy, an alarm clock) are resources looked up once per
// run; a missing one is no error: the card then shows no picture after a focus period and the
// countdown at 0:00 when the break is over. It has no close button. Main thread only.
#include "focus/FocusTimerManager.h"
#include "ui/kit/OverlayCard.h"

#include <QImage>
#include <optional>

class FilledActionButton;
class PictureView;
class QLabel;

namespace FocusCard {
// Whole seconds as minutes without leading zeros and two-digit seconds: 300 → "5:00", 9 → "0:09".
QString countdownText(int seconds);
// The break countdown is on and its time is up.
bool isBreakOver(FocusTimerManager::PostFocusCard card, int remainingSeconds);

enum class Picture { breakOverImage, countdown, trophyImage, none };
// The first rule that applies: the break-over picture when the break is over and the picture
// exists; the countdown during the break; the trophy when it exists; else nothing.
Picture picture(FocusTimerManager::PostFocusCard card, int remainingSeconds, bool hasTrophy, bool hasBreakOver);

QString subtitle(FocusTimerManager::PostFocusCard card, int remainingSeconds);
QString buttonTitle(FocusTimerManager::PostFocusCard card);

// The card's pictures, absent when the resource is missing or unreadable.
struct Pictures {
    std::optional<QImage> trophy;
    std::optional<QImage> breakOver;
    // "focus-trophy.png" and "focus-break-timer.png" of the resources, read on first use; the
    // outcome holds for the rest of the run.
    static const Pictures& shared();
};
} // namespace FocusCard

class FocusTimerAlertOverlay : public OverlayVeil {
    Q_OBJECT
public:
    explicit FocusTimerAlertOverlay(FocusTimerManager& focusTimer, const FocusCard::Pictures& pictures,
                                    QWidget* parent = nullptr);
    explicit FocusTimerAlertOverlay(FocusTimerManager& focusTimer, QWidget* parent = nullptr)
        : FocusTimerAlertOverlay(focusTimer, FocusCard::Pictures::shared(), parent)
    {
    }

    FocusCard::Picture shownPicture() const { return m_shown; }
    QLabel* title() const { return m_title; }
    QLabel* countdown() const { return m_countdown; }
    PictureView* picture() const { return m_picture; }
    QLabel* subtitle() const { return m_subtitle; }
    FilledActionButton* button() const { return m_button; }
    MaterialCard* card() const { return m_card; }

private:
    void refresh();

    FocusTimerManager& m_timer;
    FocusCard::Pictures m_pictures;
    FocusCard::Picture m_shown = FocusCard::Picture::none;
    MaterialCard* m_card = nullptr;
    QLabel* m_title = nullptr;
    QWidget* m_countdownFrame = nullptr;
    QLabel* m_countdown = nullptr;
    PictureView* m_picture = nullptr;
    QLabel* m_subtitle = nullptr;
    FilledActionButton* m_button = nullptr;
};
