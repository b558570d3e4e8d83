/*
 * Turns plain mark records into image items and loads them into a store that is ready for a widget
 * to show. Settings, key bindings and the focus timer all work on one defaults object, so they
 * share its state. Tests then change the store or the settings and move the manual scheduler
 * forward instead of waiting.
 */
#pragma once
// A store with a small folder of marked images, its settings and key bindings on a temporary
// defaults file, for the bars' widget tests.
#include "focus/FocusTimerManager.h"
#include "library/ImageStore.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "settings/AppSettings.h"
#include "settings/KeyBindings.h"

#include <QTemporaryDir>
#include <memory>

namespace barstest {

struct Marks {
    QString name;
    bool tagged = false;
    bool rejected = false;
    int stars = 0;
    std::optional<QString> label;
    QString camera;
};

inline ImageItemList makeItems(const QList<Marks>& marks)
{
    ImageItemList list;
    for (const Marks& m : marks) {
        auto item = ImageItem::create("/shoot/" + m.name, "/shoot");
        item->setIsTagged(m.tagged);
        item->setIsRejected(m.rejected);
        item->setStarRating(m.stars);
        item->setColourLabel(m.label);
        // This is a local copy; the camera reaches the item only through setExifInfo.
        ExifInfo exif = item->exifInfo();
        exif.cameraModel = m.camera;
        item->setExifInfo(exif);
        list.append(item);
    }
    return list;
}

inline const QList<Marks> kFolder {
    { "IMG_0001.CR3", true, false, 5, "Red", "Canon EOS R5" },
    { "IMG_0002.CR3", false, true, 0, {}, "Canon EOS R5" },
    { "img_0003.jpg", false, false, 3, "Blue", "" },
    { "DSC_0004.NEF", true, false, 0, "Red", "NIKON Z 9" },
    { "DSC_0005.NEF", false, false, 3, {}, "NIKON Z 9" },
    { "IMG_0100.CR3", false, false, 0, "Purple", "canon eos r5" },
};

struct Env {
    // Members are built in this order and destroyed in reverse: the directory must exist before
    // the defaults file is named in it, and the defaults and scheduler before the objects that
    // take them.
    QTemporaryDir dir;
    UserDefaults defaults { dir.filePath(QStringLiteral("defaults.json")) };
    AppSettings settings { defaults };
    KeyBindings bindings { defaults };
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    FocusTimerManager focusTimer { defaults, scheduler };
    ImageStore store;

    explicit Env(const QList<Marks>& folder = kFolder)
    {
        store.setItems(makeItems(folder));
        store.setCurrentFolderURL(QStringLiteral("/shoot"));
        // Index 0 is set even when the folder is empty, so widgets built on an empty Env meet a
        // selection without an image.
        store.setSelectedIndex(0);
    }
};

// Counts the store's filter applications.
struct FilterCounter {
    int count = 0;
    QMetaObject::Connection connection;
    explicit FilterCounter(ImageStore& store)
    {
        connection = QObject::connect(&store, &ImageStore::filterSignalChanged, [this] { ++count; });
    }
    // The connection has no context object and its lambda holds this, so Qt would keep calling it
    // after the counter is gone.
    ~FilterCounter() { QObject::disconnect(connection); }
};

} // namespace barstest
