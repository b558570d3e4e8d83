#pragma once
// The library's folder panels (Open Folder, the export destination): the kit's FolderChooser,
// window-modal over the window `parent` gives at the time of asking, with the options' prompt as
// its accept button and their message as its title. It opens at once, at the folder
// `startFolder` gives (or the nearest one above it that lists), else at the home folder; one
// panel at a time. Main thread.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

namespace FolderPanel {

// Installs the chooser as the library's folder panel presenter.
void install(std::function<QWidget*()> parent, std::function<QString()> startFolder = {});
// Removes it again (the presenter is process-wide).
void uninstall();

} // namespace FolderPanel
