#pragma once
// The main window's content view over a fresh store and temporary settings, with the
// projects, focus timer, nudge and a silent sound player it needs, shown at a given size.
#include "../focus/FocusTestSupport.h"

#include "focus/FocusTimerManager.h"
#include "focus/InactivityNudgeManager.h"
#include "library/ImageStore.h"
#include "projects/ProjectStore.h"
#include "settings/KeyBindings.h"
#include "ui/main/ContentView.h"

#include <QApplication>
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
