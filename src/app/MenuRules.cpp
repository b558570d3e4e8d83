/*
 * Turns the live state of the image store, the settings and the projects into answers about each
 * menu command. MenuState::of copies that state into plain values first; title and isEnabled then
 * decide from the copy alone, and shortcut needs no state at all. Both allCommands and isEnabled
 * lean on the declaration order of MenuCommand, so moving or adding an enumerator can change their
 * results without any edit here.
 */
#include "app/MenuRules.h"

#include "library/ImageStore.h"
#include "projects/ProjectStore.h"
#include "settings/AppSettings.h"

// The two sheet flags come from the caller; the rest is read from the three objects at the moment
// of the call. The copy does not follow later changes, so take a new one before asking for titles
// or enabled states again.
MenuState MenuState::of(const ImageStore& store, const AppSettings& settings, const ProjectStore& projects,
                        bool settingsShowing, bool cardImportShowing)
{
    MenuState s;
    s.settingsShowing = settingsShowing;
    s.cardImportShowing = cardImportShowing;
    s.hasActiveProject = projects.activeProject().has_value();
    s.hasFolder = store.currentFolderURL().has_value();
    s.isLoading = store.isLoading();
    s.isIndexing = store.isIndexing();
    s.itemCount = int(store.items().size());
    s.selectedCount = int(store.selectedIDs().size());
    s.generatingHiRes = store.isGeneratingHiResPreviews();
    s.remoteCullActive = store.isRemoteCullActive();
    s.quickTagMode = settings.isQuickTagMode();
    s.taggedCount = store.taggedCount();
    s.hasRatings = !store.availableRatings().isEmpty();
    s.hasColourLabels = !store.availableColorLabels().isEmpty();
    return s;
}

namespace MenuRules {

QList<MenuCommand> allCommands()
{
    // Walks the enum by number, which holds as long as the values run without gaps from about to
    // restoreSize. A command declared after restoreSize would be left out of the list.
    QList<MenuCommand> out;
    for (int c = int(MenuCommand::about); c <= int(MenuCommand::restoreSize); ++c)
        out << MenuCommand(c);
    return out;
}

QString title(MenuCommand command, const MenuState& s)
{
    switch (command) {
    case MenuCommand::about:
        return QStringLiteral("About Vantelle");
    case MenuCommand::settings:
        return QStringLiteral("Settings…");
    case MenuCommand::openFolder:
        return QStringLiteral("Open Folder…");
    case MenuCommand::rescanFolder:
        return QStringLiteral("Rescan Folder");
    case MenuCommand::hiResPreviews:
        // The same command starts and cancels, so the title is what tells the user which of the
        // two it will do.
        return s.generatingHiRes ? QStringLiteral("Cancel High-Res Preview Generation")
                                 : QStringLiteral("Generate High-Res Previews");
    case MenuCommand::remoteCulling:
        return s.remoteCullActive ? QStringLiteral("Stop Remote Culling Session")
                                  : QStringLiteral("Start Remote Culling…");
    case MenuCommand::exportImages:
        return QStringLiteral("Export Images…");
    case MenuCommand::closeProject:
        return QStringLiteral("Close Project");
    case MenuCommand::selectAll:
        return QStringLiteral("Select All Images");
    case MenuCommand::deselectAll:
        return QStringLiteral("Deselect All Images");
    case MenuCommand::batchTimeShift:
        return QStringLiteral("Batch Change Date/Time…");
    case MenuCommand::toggleZenMode:
        return QStringLiteral("Toggle Visual Zen Mode");
    case MenuCommand::quickTagMode:
        return s.quickTagMode ? QStringLiteral("Deactivate Quick-Tag Mode") : QStringLiteral("Activate Quick-Tag Mode");
    case MenuCommand::toggleTag:
        return QStringLiteral("Tag/Untag");
    case MenuCommand::clearAllMarks:
        return QStringLiteral("Clear All Tags, Colours & Ratings…");
    case MenuCommand::help:
        return QStringLiteral("Vantelle Help");
    case MenuCommand::checkForUpdates:
        return QStringLiteral("Check for Updates…");
    case MenuCommand::screenPreset:
        return QStringLiteral("Simulate Screen Size");
    case MenuCommand::restoreSize:
        return QStringLiteral("Restore Previous Size");
    }
    // Reached only by a value outside the enum. The switch has no default, which lets a compiler
    // warn when a new command has no title.
    return {};
}

QKeySequence shortcut(MenuCommand command)
{
    switch (command) {
    case MenuCommand::settings:
        return QKeySequence(Qt::CTRL | Qt::Key_Comma);
    case MenuCommand::openFolder:
        return QKeySequence(Qt::CTRL | Qt::Key_O);
    case MenuCommand::rescanFolder:
        return QKeySequence(Qt::CTRL | Qt::Key_R);
    case MenuCommand::closeProject:
        return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W);
    case MenuCommand::selectAll:
        return QKeySequence(Qt::CTRL | Qt::Key_A);
    case MenuCommand::deselectAll:
        return QKeySequence(Qt::CTRL | Qt::Key_D);
    case MenuCommand::toggleZenMode:
        // Control is taken by Command; Alt stands in for it.
        return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Z);
    case MenuCommand::quickTagMode:
        // Q and T are bound without a modifier, so they are also ordinary typing keys; whatever
        // dispatches them has to let text input have them first.
        return QKeySequence(Qt::Key_Q);
    case MenuCommand::toggleTag:
        return QKeySequence(Qt::Key_T);
    case MenuCommand::help:
        return QKeySequence(Qt::CTRL | Qt::Key_Slash);
    default:
        return {};
    }
}

bool isEnabled(MenuCommand command, const MenuState& s)
{
    // A folder that is still loading does not count as loaded, so rescanning, previews and remote
    // culling wait for the load to end.
    const bool loaded = s.hasFolder && !s.isLoading;
    switch (command) {
    case MenuCommand::about:
    case MenuCommand::help:
    case MenuCommand::checkForUpdates:
    case MenuCommand::screenPreset:
    case MenuCommand::restoreSize:
        return true;
    // These two look at the settings sheet only; a showing card import does not disable them.
    case MenuCommand::settings:
    case MenuCommand::toggleZenMode:
        return !s.settingsShowing;
    default:
        break;
    }
    // File and Edit groups.
    if (command <= MenuCommand::batchTimeShift) {
        // The comparison above takes every command declared up to batchTimeShift, so a new File or
        // Edit command must be declared before it and given a case below, or it stays disabled.
        // The settings sheet blocks the whole group, even openFolder.
        if (s.settingsShowing)
            return false;
        switch (command) {
        case MenuCommand::openFolder:
            return true;
        case MenuCommand::rescanFolder:
            return loaded;
        // Stays enabled while previews are being generated, since the same item then cancels them.
        case MenuCommand::hiResPreviews:
            return loaded && s.itemCount > 0;
        case MenuCommand::remoteCulling:
            return loaded && s.itemCount > 0 && !s.generatingHiRes;
        // Tests the items and the indexing, not the loading: with 5 items and no indexing it is
        // enabled even if isLoading is still set.
        case MenuCommand::exportImages:
            return s.itemCount > 0 && !s.isIndexing;
        case MenuCommand::closeProject:
            return s.hasActiveProject;
        case MenuCommand::selectAll:
            return s.itemCount > 0;
        case MenuCommand::deselectAll:
            return s.selectedCount >= 1;
        // A batch needs at least two images: with one selected, deselectAll is enabled and this is
        // not.
        case MenuCommand::batchTimeShift:
            return s.selectedCount >= 2;
        default:
            return false;
        }
    }
    // Tag menu.
    if (s.settingsShowing || s.cardImportShowing)
        return false;
    // One kind of mark is enough: no tags but one available rating still enables the command.
    if (command == MenuCommand::clearAllMarks)
        return s.taggedCount != 0 || s.hasRatings || s.hasColourLabels;
    // Left for quickTagMode and toggleTag, which need neither a folder nor a selection here.
    return true;
}

bool isClearAllConfirmation(const QString& typed)
{
    // The whole trimmed text must match: " YES " passes, while "yes please" and an empty entry do
    // not.
    return typed.trimmed().compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
}

} // namespace MenuRules
