/*
 * Shows the state of a running copy as a bar and two text lines. Any change of the current, total
 * or skipped count runs the same refresh, which rereads all three, so the order in which they
 * change does not matter.
 */
#include "export/ui/CopyProgressOverlay.h"

#include "library/BackgroundProgress.h"

#include <QLabel>

CopyProgressOverlay::CopyProgressOverlay(CopyProgress& progress, std::function<void()> onCancel, QWidget* parent)
    : ProgressOverlay(std::move(onCancel), parent)
    , m_progress(progress)
{
    setObjectName(QStringLiteral("copyProgressOverlay"));
    m_copying = addLine(13, "copyingText");
    m_skipping = addLine(12, "skippingText");
    connect(&progress, &CopyProgress::currentChanged, this, &CopyProgressOverlay::refresh);
    connect(&progress, &CopyProgress::totalChanged, this, &CopyProgressOverlay::refresh);
    connect(&progress, &CopyProgress::skipTotalChanged, this, &CopyProgressOverlay::refresh);
    // The signals report only later changes, so a copy already under way needs this first fill;
    // both lines must exist by now.
    refresh();
}

QString CopyProgressOverlay::copyingText(int current, int total)
{
    return QStringLiteral("Copying %1 images of %2…").arg(current).arg(total);
}

QString CopyProgressOverlay::skippingText(int skipTotal)
{
    // The empty text doubles as the signal for refresh to hide the line.
    if (skipTotal < 1)
        return {};
    return QStringLiteral("Skipping %1 image%2").arg(skipTotal).arg(skipTotal == 1 ? QString() : QStringLiteral("s"));
}

void CopyProgressOverlay::refresh()
{
    setBar(m_progress.current(), m_progress.total());
    m_copying->setText(copyingText(m_progress.current(), m_progress.total()));
    const QString skipping = skippingText(m_progress.skipTotal());
    m_skipping->setText(skipping);
    m_skipping->setVisible(!skipping.isEmpty());
}
