/*
 * Shows how much space the preview cache takes and clears it on request. Clearing is a chain in
 * which each step starts the next: preview work stops, the files are deleted in the background,
 * the owner of the memory caches is told, the size is measured again, and only then is the button
 * released. Showing the section starts a measurement too, so two may be under way together.
 */
#include "ui/settings/PreviewCacheSettings.h"

#include "files/CacheStore.h"
#include "platform/BackgroundWork.h"
#include "platform/ThreadPools.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsLabels.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

PreviewCacheSettings::PreviewCacheSettings(Services services, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    // Measuring and deleting always get a function here, so later code calls them unchecked. The
    // other two services may stay empty and are tested before use.
    if (!m_services.measure)
        m_services.measure = &CacheStore::totalSize;
    if (!m_services.deleteCaches)
        m_services.deleteCaches = [] { CacheStore::clearCacheRoot(); };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new SettingsCaption(
        QStringLiteral("Vantelle stores small preview images so folders you have already opened load quickly. "
                       "They rebuild automatically, and are removed when you delete a project or its folder."),
        this));
    auto* row = new QHBoxLayout;
    m_usage = new ThemedLabel(usageLine(), Theme::Typography::system(13), ThemedLabel::Ink::primary, this);
    row->addWidget(m_usage, 0, Qt::AlignVCenter);
    row->addStretch(1);
    m_button = new FilterToggleButton(
        settingsButtonOptions(QStringLiteral("Clear Preview Cache"), 160, 30, [this] { clear(); }), this);
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    column->addLayout(row);
}

QString PreviewCacheSettings::usageLine() const
{
    return QStringLiteral("Currently using ") + m_sizeText;
}

void PreviewCacheSettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

void PreviewCacheSettings::refresh()
{
    refreshThen({});
}

void PreviewCacheSettings::refreshThen(std::function<void()> done)
{
    // Walks may overlap (the one of the section's appearance and the one after a clear): only
    // the latest started may publish, so a slow earlier walk never writes an old size last.
    const quint64 walk = ++m_latestWalk;
    BackgroundWork::run(ThreadPools::utility(), this, m_services.measure,
                        [this, walk, done = std::move(done)](qint64 bytes) {
                            // If walk 1 is still running when walk 2 starts, m_latestWalk is 2 and
                            // the result of walk 1 is discarded, whichever finishes first.
                            if (walk == m_latestWalk)
                                setSizeText(SettingsLabels::fileSizeText(bytes));
                            // Called for an outdated walk as well; otherwise a clearing overtaken
                            // by a newer walk would leave the button disabled.
                            if (done)
                                done();
                        });
}

void PreviewCacheSettings::clear()
{
    if (m_isClearing)
        return;
    setIsClearing(true);
    QPointer<PreviewCacheSettings> self(this);
    // The services are copied into the closure because it may run after this widget has been
    // destroyed, when m_services no longer exists.
    auto deleteNow = [self, services = m_services] {
        // The deletion and the memory caches' news go on if the sheet closes meanwhile.
        BackgroundWork::run(ThreadPools::utility(), QCoreApplication::instance(), services.deleteCaches,
                            [self, cleared = services.cachesCleared] {
                                // The memory caches are told before the new measurement starts,
                                // and also when the widget is gone; only the steps after that need
                                // it.
                                if (cleared)
                                    cleared();
                                if (self)
                                    self->refreshThen([self] { self->setIsClearing(false); });
                            });
    };
    // Deletion is handed over as a continuation, so the service decides when it starts: at once,
    // or after a running pass.
    if (m_services.stopPreviewWork)
        m_services.stopPreviewWork(std::move(deleteNow));
    else
        deleteNow();
}

void PreviewCacheSettings::setSizeText(const QString& text)
{
    // An unchanged text neither repaints the label nor emits the signal.
    if (m_sizeText == text)
        return;
    m_sizeText = text;
    m_usage->setText(usageLine());
    emit sizeTextChanged();
}

void PreviewCacheSettings::setIsClearing(bool clearing)
{
    if (m_isClearing == clearing)
        return;
    // The flag is set before the signal goes out, so a receiver that reads the state sees the new
    // value.
    m_isClearing = clearing;
    m_button->setValueText(clearing ? QStringLiteral("Clearing\u2026") : QStringLiteral("Clear Preview Cache"));
    m_button->setEnabled(!clearing);
    emit isClearingChanged();
}
