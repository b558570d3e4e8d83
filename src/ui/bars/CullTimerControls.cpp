/*
 * Mirrors a cull timer and the image position in a row of labels, with one button that toggles the
 * clock. Signals from the timer and the store all lead to refresh(), which reads everything anew,
 * so it doesn't matter which signal came or in what order. The estimate and the percentage exclude
 * each other: once the timer has an estimate, progressText() leaves the percentage out. Parts
 * without a value are hidden together with their separating dot.
 */
#include "ui/bars/CullTimerControls.h"

#include "library/ImageStore.h"
#include "ui/bars/BarRules.h"
#include "ui/bars/ToolbarIconButton.h"
#include "ui/kit/ThemedLabel.h"
#include "ui/kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {

QLabel* secondaryLabel(QWidget* parent, const QString& text = {}, bool monospaced = false)
{
    QFont font = Theme::Typography::system(15);
    if (monospaced) {
        // Fixed-width digits keep the labels to the right from shifting as the seconds change; the
        // second family and the style hint cover systems without the first.
        font.setFamilies({ QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace") });
        font.setStyleHint(QFont::Monospace);
    }
    return new ThemedLabel(text, font, ThemedLabel::Ink::secondary, parent);
}

} // namespace

CullTimerControls::CullTimerControls(ImageStore& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("cullTimerControls"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_button = new ToolbarIconButton({ .systemImage = QStringLiteral("play.fill"), .help = {}, .size = 40, .fontSize = 20,
                                       .action = [this] { buttonClicked(); } },
                                     this);
    m_time = secondaryLabel(this, {}, true);
    m_progressDot = secondaryLabel(this, QStringLiteral("•"));
    m_progress = secondaryLabel(this);
    m_etaDot = secondaryLabel(this, QStringLiteral("•"));
    m_eta = secondaryLabel(this);
    m_notice = secondaryLabel(this, QStringLiteral("Paused due to inactivity"));
    // This order is the order on screen. The layout gives hidden widgets no space, so a missing
    // part leaves no gap.
    for (QWidget* w : std::initializer_list<QWidget*> { m_button, m_time, m_progressDot, m_progress, m_etaDot, m_eta, m_notice })
        row->addWidget(w, 0, Qt::AlignVCenter);

    // The timer must exist already, and its signals are connected only once, here.
    CullTimer* timer = m_store.cullTimer();
    for (auto signal : { &CullTimer::elapsedSecondsChanged, &CullTimer::isRunningChanged,
                         &CullTimer::isAutoPausedChanged, &CullTimer::etaSecondsChanged })
        connect(timer, signal, this, &CullTimerControls::refresh);
    for (auto signal : { &ImageStore::selectedIndexChanged, &ImageStore::filterSignalChanged, &ImageStore::itemsChanged,
                         &ImageStore::progressAnchorIDChanged })
        connect(&m_store, signal, this, &CullTimerControls::refresh);
    // Needed for the first display, and only possible now that all the labels exist.
    refresh();
}

void CullTimerControls::refresh()
{
    const CullTimer& timer = *m_store.cullTimer();
    const bool running = timer.isRunning();
    m_button->setSystemImage(running ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
    m_button->setHelp(running ? QStringLiteral("Pause Cull Timer") : QStringLiteral("Resume Cull Timer"));
    m_time->setText(CullClockText::timeText(timer.elapsedSeconds()));

    // Read once, so that the progress text, the estimate and its tooltip agree within one refresh.
    const std::optional<int> eta = timer.etaSeconds();
    const std::optional<QString> progress = CullClockText::progressText(m_store.progressPosition(), eta.has_value());
    m_progressDot->setVisible(progress.has_value());
    m_progress->setVisible(progress.has_value());
    m_progress->setText(progress.value_or(QString()));

    m_etaDot->setVisible(eta.has_value());
    m_eta->setVisible(eta.has_value());
    m_eta->setText(eta ? CullPaceEstimator::format(*eta) : QString());
    // The completion time is worked out from the moment of this refresh, so it moves when a
    // refresh comes later with the same estimate.
    m_eta->setToolTip(CullClockText::etaHelp(eta, QDateTime::currentDateTime()));

    m_notice->setVisible(timer.isAutoPaused());
}

void CullTimerControls::buttonClicked()
{
    // Starts the clock even before the folder's first mark; no cull action.
    m_store.cullTimer()->togglePauseFromControls();
    // Updates the icon and help at once, without relying on the toggle to emit a signal.
    refresh();
}
