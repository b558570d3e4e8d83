#pragma once
// The question a new project's name is asked with: an application-modal dialog with one text
// field holding the folder's name. Installed as the project store's name prompt at start.
#include <QString>
#include <optional>

class QDialog;
class QWidget;

namespace NewProjectNamePrompt {

// The name typed (blanks trimmed; nothing left gives the default), or nullopt for Cancel.
std::optional<QString> ask(const QString& defaultName);

// The dialog itself, not yet shown; its result is Accepted for "Open". The field is named
// "projectName".
QDialog* make(const QString& defaultName, QWidget* parent = nullptr);

} // namespace NewProjectNamePrompt
