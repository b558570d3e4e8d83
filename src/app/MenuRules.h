#pragma once
// The menu bar's commands as data: each command's title, fixed key and enabled rule over a
// snapshot of the state objects. Pure functions; the menu bar reads them on every change.
#include <QKeySequence>
#include <QList>
#include <QString>

class AppSettings;
class ImageStore;
class ProjectStore;

enum class MenuCommand {
    about,
    settings,
    openFolder,
    rescanFolder,
    hiResPreviews,
    remoteCulling,
    exportImages,
    closeProject,
    selectAll,
    deselectAll,
    batchTimeShift,
    toggleZenMode,
    quickTagMode,
    toggleTag,
    clearAllMarks,
    help,
    checkForUpdates,
    screenPreset,
    restoreSize,
};

// What the enabled rules and titles read.
struct MenuState {
    bool settingsShowing = false;
    bool cardImportShowing = false;
    bool hasActiveProject = false;
    bool hasFolder = false;
    bool isLoading = false;
    bool isIndexing = false;
    int itemCount = 0;
    int selectedCount = 0; // identifiers in the multi-selection
    bool generatingHiRes = false;
    bool remoteCullActive = false;
    bool quickTagMode = false;
    int taggedCount = 0;
    bool hasRatings = false;
    bool hasColourLabels = false;

    static MenuState of(const ImageStore& store, const AppSettings& settings, const ProjectStore& projects,
                        bool settingsShowing, bool cardImportShowing);
};

namespace MenuRules {

QList<MenuCommand> allCommands();
// The title, following the state for the three items that flip.
QString title(MenuCommand command, const MenuState& state);
// The fixed key; empty for none. Command becomes Control.
QKeySequence shortcut(MenuCommand command);
// The item's own rule together with its group's or menu's condition.
bool isEnabled(MenuCommand command, const MenuState& state);

// The clear-all confirmation: the word yes in any case, white space around it allowed.
bool isClearAllConfirmation(const QString& typed);

} // namespace MenuRules
