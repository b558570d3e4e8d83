#pragma once
// The main window's content view over a fresh store and temporary settings, with the
// projects, focus timer, nudge and a silent sound player it needs, shown at a given size.
#include "../focus/FocusTestSupport.h"
#include "../library/LoadTestHelpers.h"

#include "files/PersistenceGate.h"
#include "focus/FocusTimerManager.h"
#include "focus/InactivityNudgeManager.h"
#include "library/ImageStore.h"
#include "projects/ProjectStore.h"
#include "settings/KeyBindings.h"
#include "ui/main/ContentView.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

struct ContentFixture : TemporarySettings {
    ImageStore store;
    KeyBindings bindings { defaults };
    ProjectStore projects;
    FocusTimerManager focusTimer { defaults };
    std::shared_ptr<Scheduler> scheduler; // null: the shared one
    InactivityNudgeManager nudge { scheduler };
    FakePlayer sound;
    std::unique_ptr<ContentView> view;

    // dualDisplay: the second-display preview's manager (null: the shared one); timers: the
    // scheduler of the nudge and the window's timers (null: the shared one).
    explicit ContentFixture(QSize size, MainWindowScreens screens = {}, DualDisplayManager* dualDisplay = nullptr,
                            std::shared_ptr<Scheduler> timers = nullptr)
        : scheduler(std::move(timers))
    {
        view = std::make_unique<ContentView>(ContentView::Environment {
            store, settings, bindings, projects, focusTimer, nudge, sound.player.get(), scheduler, std::move(screens),
            dualDisplay });
        view->resize(size);
        view->show();
        QApplication::processEvents();
    }
};

// The content at 1400 × 900, active and focused, that opens folders through the real store and
// takes keys as the platform delivers them to the focused widget.
struct LoadedWindow : ContentFixture {
    explicit LoadedWindow(QSize size = QSize(1400, 900))
        : ContentFixture(size)
    {
        view->activateWindow();
        view->setFocus();
        QApplication::processEvents();
    }
    ~LoadedWindow()
    {
        view.reset();
        PersistenceGate::shared().waitForPendingWrites();
    }

    bool open(const QString& folder)
    {
        store.loadFolder(folder);
        return loadtest::waitForLoad(store) && vtest::waitUntil([&] { return !store.isLoading(); });
    }
    // A key typed into the focused widget, as the platform delivers it.
    void type(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : view.get();
        QTest::keyClick(target, key, mods);
    }
    void settle()
    {
        ASSERT_TRUE(PersistenceGate::shared().waitForPendingWrites());
        QApplication::processEvents();
    }
};
