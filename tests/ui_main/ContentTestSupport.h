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
    InactivityNudgeManager nudge;
    FakePlayer sound;
    std::unique_ptr<ContentView> view;

    explicit ContentFixture(QSize size, MainWindowScreens screens = {})
    {
        view = std::make_unique<ContentView>(ContentView::Environment {
            store, settings, bindings, projects, focusTimer, nudge, sound.player.get(), nullptr, std::move(screens) });
        view->resize(size);
        view->show();
        QApplication::processEvents();
    }
};
