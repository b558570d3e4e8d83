/*
 * Ties the cover to one time shift: both signals of the progress lead to refresh, which reads
 * current and total afresh and rewrites the bar and the line together.
 */
#include "export/ui/TimeShiftProgressOverlay.h"

#include "library/BackgroundProgress.h"

#include <QLabel>

TimeShiftProgressOverlay::TimeShiftProgressOverlay(TimeShiftProgress& progress, std::function<void()> onCancel,
                                                   QWidget* parent)
    : ProgressOverlay(std::move(onCancel), parent)
    , m_progress(progress)
{
    setObjectName(QStringLiteral("timeShiftProgressOverlay"));
    // Must exist before the first refresh, which writes into it.
    m_text = addLine(13, "timeShiftText");
    connect(&progress, &TimeShiftProgress::currentChanged, this, &TimeShiftProgressOverlay::refresh);
    connect(&progress, &TimeShiftProgress::totalChanged, this, &TimeShiftProgressOverlay::refresh);
    // Shows the counts that were set before the signals were connected.
    refresh();
}

QString TimeShiftProgressOverlay::text(int current, int total)
{
    return QStringLiteral("Shifting time on %1 of %2 images…").arg(current).arg(total);
}

void TimeShiftProgressOverlay::refresh()
{
    setBar(m_progress.current(), m_progress.total());
    m_text->setText(text(m_progress.current(), m_progress.total()));
}
