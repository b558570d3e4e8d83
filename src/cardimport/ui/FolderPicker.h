#pragma once
// Choosing a folder for the card-import screens without blocking them: the picker returns at
// once and calls back with the chosen folder when the user confirms; a cancelled picker calls
// nothing. Tests put a picker of their own in its place, so they open no dialog.
#include <QString>
#include <functional>
#include <memory>

class QWidget;

class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // What the picker is for: its title and its accept button's label.
    struct Purpose {
        QString title;
        QString acceptLabel;
    };
    // `chosen` runs on the main thread with an absolute folder path; `parent` owns the picker.
    virtual void pick(QWidget* parent, const Purpose& purpose, std::function<void(const QString& folder)> chosen) = 0;

    // A free-standing, non-modal folder dialog that may create folders.
    static std::shared_ptr<FolderPicker> fileDialog();
};
