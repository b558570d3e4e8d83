#pragma once
// A card-import sheet over temp folders: fake card detection, a folder picker the test answers,
// a fixed free space and a project store of its own.
#include "CardImportTestSupport.h"
#include "TestSupport.h"
#include "cardimport/ui/CardImportView.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "projects/ProjectStore.h"
#include "ui/kit/FilterToggleButton.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QHash>
#include <memory>
#include <mutex>

namespace cardtest {

// Remembers each request; the test answers them in turn.
class FakePicker : public FolderPicker {
public:
    void pick(QWidget*, const Purpose&, std::function<void(const QString&)> chosen) override
    {
        pending.append(std::move(chosen));
    }
    void answer(const QString& folder)
    {
        ASSERT_FALSE(pending.isEmpty()) << "no picker is open";
        pending.takeFirst()(folder);
    }
    QList<std::function<void(const QString&)>> pending;
};

class SheetHarness {
public:
    QTemporaryDir dir;
    EnglishLocale english;
    UserDefaults defaults { dir.path() + "/defaults.json" };
    QList<CameraCard> cards;
    std::shared_ptr<FakePicker> picker = std::make_shared<FakePicker>();
    std::optional<qint64> freeBytes = 1'234'000'000;
    // The free space the sheet is told for one folder in particular (set before it asks).
    struct FreeSpaceTable {
        std::mutex mutex;
        QHash<QString, std::optional<qint64>> at;
    };
    std::shared_ptr<FreeSpaceTable> freeBytesAt = std::make_shared<FreeSpaceTable>();
    QList<QUrl> opened;
    bool opens = true; // whether an application opens what is opened
    std::unique_ptr<ProjectStore> projects;

    SheetHarness()
    {
        ProjectStore::Options o;
        o.saveURL = path("support/projects.plist");
        o.thumbnailsFolder = path("support/Thumbnails");
        o.scheduler = std::make_shared<ManualScheduler>();
        o.defaults = &defaults;
        o.preloadThumbnails = false;
        projects = std::make_unique<ProjectStore>(o);
    }

    QString path(const QString& relative) const { return dir.path() + "/" + relative; }

    CardImportView::Environment environment()
    {
        CardImportView::Environment env;
        env.manager.defaults = &defaults;
        env.manager.detectCards = [this] { return cards; };
        env.manager.copyStrategy = [](const QString&, const QString&, const QString&) {
            return DriveDetector::CopyStrategy { false, "Both sources are on the same device, so they are copied one after the other." };
        };
        env.manager.availableBytes = [this](const QString&) { return freeBytes; };
        env.manager.openFile = [this](const QString& path, QObject* context, std::function<void(bool)> done) {
            opened << QUrl::fromLocalFile(path);
            QMetaObject::invokeMethod(context, [done, o = opens] { done(o); }, Qt::QueuedConnection);
        };
        env.screen.picker = picker;
        // A query may still run on its pool as the test ends: the table outlives the harness.
        env.screen.freeSpace = [this, table = freeBytesAt](const QString& path) {
            {
                std::lock_guard lock(table->mutex);
                if (table->at.contains(path))
                    return table->at.value(path);
            }
            return freeBytes;
        };
        return env;
    }

    // A sheet shown offscreen; its manager has finished detecting cards.
    std::unique_ptr<CardImportView> show(std::optional<QString> preset = std::nullopt, std::function<void()> action = {})
    {
        auto view = std::make_unique<CardImportView>(*projects, preset, action, environment());
        view->show();
        // Detection runs once per manager, on a pool; its answer (if any) assigns the sources.
        if (!cards.isEmpty()) {
            EXPECT_TRUE(vtest::waitUntil([&] { return !view->manager().detectedCards().isEmpty(); }));
        }
        QCoreApplication::processEvents();
        view->screen()->flush();
        return view;
    }
};

// Waits for the phase, then builds the screen for it.
inline bool settle(CardImportView& view, CardImportManager::Phase phase, int timeoutMs = 60000)
{
    const bool reached = vtest::waitUntil([&] { return view.manager().phase() == phase; }, timeoutMs);
    QCoreApplication::processEvents();
    view.screen()->flush();
    return reached;
}

inline QStringList buttonTitles(QWidget* root)
{
    QStringList out;
    for (FilterToggleButton* b : root->findChildren<FilterToggleButton*>())
        if (b->isVisibleTo(root) && b->options().valueText)
            out << *b->options().valueText;
    return out;
}

} // namespace cardtest
