#include "cardimport/CardInsertMonitor.h"

#include "platform/BackgroundWork.h"
#include "platform/ThreadPools.h"
#include "platform/UserDefaults.h"

#include <QPointer>

const QString CardInsertMonitor::kEnabledKey = QStringLiteral("offerImportOnCardInsert");

namespace {
QPointer<VolumeEventSource> g_sharedEvents;
}

CardInsertMonitor::CardInsertMonitor(UserDefaults& defaults, VolumeEventSource* events,
                                     std::function<QList<CameraCard>()> listCards, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_listCards(std::move(listCards))
{
    if (!m_listCards)
        m_listCards = [] { return CameraCardDetector::connectedCards(); };
    m_enabled = m_defaults.boolValue(kEnabledKey).value_or(true);
    if (events) {
        connect(events, &VolumeEventSource::volumeMounted, this, [this] { rescan(); }, Qt::QueuedConnection);
        connect(events, &VolumeEventSource::volumeUnmounted, this, &CardInsertMonitor::unmounted, Qt::QueuedConnection);
    }
    rescan();
}

CardInsertMonitor& CardInsertMonitor::shared()
{
    static CardInsertMonitor* const monitor = new CardInsertMonitor(UserDefaults::standard(), g_sharedEvents.data());
    return *monitor;
}

void CardInsertMonitor::setSharedEventSource(VolumeEventSource* events) { g_sharedEvents = events; }

void CardInsertMonitor::setEnabled(bool enabled)
{
    m_defaults.set(kEnabledKey, enabled);
    m_enabled = enabled;
    emit isEnabledChanged();
    if (enabled)
        rescan();
    else
        setOfferedCard(std::nullopt);
}

void CardInsertMonitor::unmounted(const QString& mountPoint)
{
    if (offeredCard() && !mountPoint.isEmpty() && mountPoint == offeredCard()->volumeURL)
        m_dismissedIDs.remove(offeredCard()->id);
    rescan();
}

void CardInsertMonitor::rescan()
{
    if (!m_enabled) {
        setOfferedCard(std::nullopt);
        return;
    }
    const quint64 generation = ++m_scanGeneration;
    ++m_runningScans;
    BackgroundWork::run(ThreadPools::utility(), this, m_listCards, [this, generation](QList<CameraCard> cards) {
        --m_runningScans;
        if (generation != m_scanGeneration || !m_enabled)
            return;
        QSet<QString> mounted;
        for (const CameraCard& c : cards)
            mounted.insert(c.id);
        m_dismissedIDs.intersect(mounted);
        std::optional<CameraCard> offer;
        for (const CameraCard& c : cards) {
            if (!m_dismissedIDs.contains(c.id)) {
                offer = c;
                break;
            }
        }
        setOfferedCard(offer);
    });
}

void CardInsertMonitor::notNow()
{
    if (offeredCard())
        m_dismissedIDs.insert(offeredCard()->id);
    rescan();
}

void CardInsertMonitor::accepted()
{
    if (offeredCard())
        m_dismissedIDs.insert(offeredCard()->id);
    setOfferedCard(std::nullopt);
}
