#pragma once
// Offers an import when a camera card is mounted: after every mount and unmount it looks for
// cards again and publishes the first one (by name) that the user has not postponed or taken
// while it stays mounted. Main thread only; card detection runs on the utility pool.
#include "cardimport/CameraCardDetector.h"
#include "platform/Observable.h"

#include <QSet>
#include <functional>
#include <optional>

class UserDefaults;
class VolumeWatcher;

class CardInsertMonitor : public QObject {
    Q_OBJECT
    VT_PUBLISHED(std::optional<CameraCard>, offeredCard, setOfferedCard)

public:
    static const QString kEnabledKey; // "offerImportOnCardInsert"

    // Listens to watcher (none: no notifications); listCards defaults to the system's cards.
    CardInsertMonitor(UserDefaults& defaults, VolumeWatcher* watcher,
                      std::function<QList<CameraCard>()> listCards = {}, QObject* parent = nullptr);

    // The application's monitor, made on first use (main thread), on the shared volume watcher.
    static CardInsertMonitor& shared();

    bool isEnabled() const { return m_enabled; }
    // Every assignment is stored; true rescans, false withdraws the offer.
    void setEnabled(bool enabled);
    Q_SIGNAL void isEnabledChanged();

    void rescan();
    void notNow();
    void accepted();

    const QSet<QString>& dismissedIDs() const { return m_dismissedIDs; }
    // Whether a card detection is still running (a superseded one included).
    bool isScanning() const { return m_runningScans > 0; }

private:
    void unmounted(const MountedVolume& volume);

    UserDefaults& m_defaults;
    std::function<QList<CameraCard>()> m_listCards;
    bool m_enabled = true;
    QSet<QString> m_dismissedIDs;
    quint64 m_scanGeneration = 0; // only the newest scan's result is applied
    int m_runningScans = 0;
};
