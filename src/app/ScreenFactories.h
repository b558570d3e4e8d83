#pragma once
// Fills the main window's screen factories of one area each; the application calls all three
// when it makes the main window. Each area's screens live in their own file.
#include "ui/main/MainWindowScreens.h"

class AppSettings;
class ImageStore;
class ProjectStore;

struct ScreenContext {
    ImageStore& store;
    AppSettings& settings;
    ProjectStore& projectStore;
};

void installExportScreens(MainWindowScreens& screens, const ScreenContext& context);
void installCardImportScreens(MainWindowScreens& screens, const ScreenContext& context);
void installRemoteScreens(MainWindowScreens& screens, const ScreenContext& context);
