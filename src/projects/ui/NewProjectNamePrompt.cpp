/*
 * Asks for a new project's name in a modal dialog: make() builds it around a prefilled text field,
 * and ask() runs it, finds that field again by object name and returns the normalised text, or
 * nullopt on cancel.
 */
#include "projects/ui/NewProjectNamePrompt.h"

#include "projects/ProjectStore.h"
#include "ui/kit/DialogButtonRow.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace NewProjectNamePrompt {

QDialog* make(const QString& defaultName, QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("newProjectNamePrompt"));
    dialog->setWindowTitle(QStringLiteral("Name This Project"));
    dialog->setWindowModality(Qt::ApplicationModal);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(6);
    column->addWidget(new ThemedLabel(QStringLiteral("Name This Project"), Theme::Typography::dialogTitle(),
                                      ThemedLabel::Ink::primary, dialog));
    column->addWidget(new ThemedLabel(QStringLiteral("Please enter a name for this project"),
                                      Theme::Typography::system(13), ThemedLabel::Ink::secondary, dialog));
    column->addSpacing(14);
    auto* field = new QLineEdit(defaultName, dialog);
    field->setObjectName(QStringLiteral("projectName"));
    field->setPlaceholderText(QStringLiteral("Project name"));
    field->setFont(Theme::Typography::system(15));
    field->setFixedSize(360, 28);
    // The suggested name starts selected, so typing replaces it and confirming at once keeps it.
    field->selectAll();
    column->addWidget(field);
    column->addSpacing(14);
    column->addWidget(new DialogButtonRow(QStringLiteral("Cancel"), [dialog] { dialog->reject(); },
                                          QKeySequence(Qt::Key_Escape), QStringLiteral("Open"),
                                          [dialog] { dialog->accept(); }, false, dialog));
    field->setFocus();
    return dialog;
}

std::optional<QString> ask(const QString& defaultName)
{
    QPointer<QDialog> dialog = make(defaultName, QApplication::activeWindow());
    const int result = dialog->exec();
    // exec() runs a nested event loop, in which the parent can be destroyed and take the dialog
    // with it; the QPointer is then null, which counts as a cancel.
    if (!dialog)
        return std::nullopt;
    // Read before the delete, which destroys the field too. The object name must match the one set
    // in make(), or findChild returns null.
    const QString text = dialog->findChild<QLineEdit*>(QStringLiteral("projectName"))->text();
    // Closing only hides the dialog; without this, each call would leave one behind.
    delete dialog;
    if (result != QDialog::Accepted)
        return std::nullopt;
    return ProjectStore::normalisedName(text, defaultName);
}

} // namespace NewProjectNamePrompt
