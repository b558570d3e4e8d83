/*
 * Keeps one published offer in step with the mounted cards. Construction, mounts, unmounts, notNow
 * and switching on all lead to rescan, which lists the cards off the main thread and offers the
 * first whose id is not dismissed. Each listing carries a generation number, so a late one cannot
 * replace the offer of a newer one.
 */
#include "cardimport/CardInsertMonitor.h"

#include "platform/DriveWork.h"
#include "platform/UserDefaults.h"

#include "platform/VolumeWatcher.h"

const QString CardInsertMonitor::kEnabledKey = QStringLiteral("offerImportOnCardInsert");

CardInsertMonitor::CardInsertMonitor(UserDefaults& defaults, VolumeWatcher* watcher,
                                     std::function<QList<CameraCard>()> listCards, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_listCards(std::move(listCards))
{
    if (!m_listCards)
        m_listCards = [] { return CameraCardDetector::connectedCards(); };
    m_enabled = m_defaults.boolValue(kEnabledKey).value_or(true);
    if (watcher) {
        connect(watcher, &VolumeWatcher::volumeMounted, this, [this] { rescan(); });
        connect(watcher, &VolumeWatcher::volumeUnmounted, this, &CardInsertMonitor::unmounted);
    }
    rescan();
}

CardInsertMonitor& CardInsertMonitor::shared()
{
    static CardInsertMonitor* const monitor = new CardInsertMonitor(UserDefaults::standard(), &VolumeWatcher::shared());
    return *monitor;
}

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

void CardInsertMonitor::unmounted(const MountedVolume& volume)
{
    // After notNow the card stays offered until the next listing returns, so its id can already be
    // dismissed here. Forgetting it lets the same card be offered when it is mounted again.
    if (offeredCard() && !volume.mountPoint.isEmpty() && volume.mountPoint == offeredCard()->volumeURL)
        m_dismissedIDs.remove(offeredCard()->id);
    rescan();
}

void CardInsertMonitor::rescan()
{
    if (!m_enabled) {
        setOfferedCard(std::nullopt);
        return;
    }
    // The listing reads every mounted volume, and one that stopped answering may hold it for
    // ever: on a thread of its own, never a pool's worker. A newer listing does not wait for it.
    const quint64 generation = ++m_scanGeneration;
    ++m_runningScans;
    DriveWork::run(this, m_listCards, [this, generation](QList<CameraCard> cards) {
        // Counted down before the staleness check, so a superseded listing still leaves isScanning
        // right.
        --m_runningScans;
        if (generation != m_scanGeneration || !m_enabled)
            return;
        QSet<QString> mounted;
        for (const CameraCard& c : cards)
            mounted.insert(c.id);
        // With A and B dismissed and only B still mounted, B alone stays dismissed and A can be
        // offered at its next mount.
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
    // No rescan here: a second card waits for the next scan before it is offered.
    setOfferedCard(std::nullopt);
}
