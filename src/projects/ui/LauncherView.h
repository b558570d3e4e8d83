#pragma once
// The launcher: shown in the one window while no project is active. Opening a folder (the
// button or a folder dropped on the window) makes its project the active one.
//
// For now the launcher offers only opening a folder; the project cards come with the project
// list screen.
#include <QWidget>

class ProjectStore;

class LauncherView : public QWidget {
    Q_OBJECT
public:
    explicit LauncherView(ProjectStore& projectStore, QWidget* parent = nullptr);

    // Opens the folder's project (as the button and a drop do).
    void openFolder(const QString& folderPath);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void chooseFolder();

    ProjectStore& m_projectStore;
};
