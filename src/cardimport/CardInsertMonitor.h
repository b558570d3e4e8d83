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

// What the monitor needs of the system's volume watcher: one signal per mount and unmount.
class VolumeEventSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_SIGNAL void volumeMounted(const QString& mountPoint);
    // The mount point may be empty when the watcher cannot tell which volume went.
    Q_SIGNAL void volumeUnmounted(const QString& mountPoint);
};

class CardInsertMonitor : public QObject {
    Q_OBJECT
    VT_PUBLISHED(std::optional<CameraCard>, offeredCard, setOfferedCard)

public:
    static const QString kEnabledKey; // "offerImportOnCardInsert"

    // events may be null (no notifications); listCards defaults to the system's cards.
    CardInsertMonitor(UserDefaults& defaults, VolumeEventSource* events,
                      std::function<QList<CameraCard>()> listCards = {}, QObject* parent = nullptr);

    // The application's monitor, made on first use.
    static CardInsertMonitor& shared();
    // The volume watcher the shared monitor listens to (installed at start-up, before shared()).
    static void setSharedEventSource(VolumeEventSource* events);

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
    void unmounted(const QString& mountPoint);

    UserDefaults& m_defaults;
    std::function<QList<CameraCard>()> m_listCards;
    bool m_enabled = true;
    QSet<QString> m_dismissedIDs;
    quint64 m_scanGeneration = 0; // only the newest scan's result is applied
    int m_runningScans = 0;
};
