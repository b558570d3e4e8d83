/*
 * Builds a window-modal name sheet, opens it without blocking and returns it at once. The result
 * comes only through the `confirmed` callback; cancelling calls nothing.
 */
#include "ui/kit/NamePrompt.h"

#include "ui/kit/DialogButtonRow.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"

#include <QDialog>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace NamePrompt {

QDialog* open(QWidget* parent, const Texts& texts, std::function<void(const QString& name)> confirmed)
{
    auto* sheet = new QDialog(parent);
    sheet->setObjectName(texts.objectName);
    sheet->setWindowTitle(texts.title);
    sheet->setWindowModality(Qt::WindowModal);
    // The sheet is deleted after it closes, so a caller that keeps the returned pointer must not
    // use it past that point.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(12);
    column->addWidget(new ThemedLabel(texts.title, Theme::Typography::dialogTitle(), ThemedLabel::Ink::primary, sheet));
    auto* field = new QLineEdit(texts.name, sheet);
    field->setObjectName(texts.fieldObjectName);
    field->setPlaceholderText(texts.placeholder);
    field->setMinimumWidth(280);
    field->selectAll();
    column->addWidget(field);
    column->addWidget(new DialogButtonRow(QStringLiteral("Cancel"), [sheet] { sheet->reject(); }, QKeySequence(Qt::Key_Escape),
                                          texts.confirmTitle,
                                          [sheet, field, confirmed = std::move(confirmed)] {
                                              // The text is taken before accept() closes the
                                              // sheet, and the callback runs after, so it can open
                                              // another window. The name is passed on as typed: it
                                              // may be empty or have spaces around it.
                                              const QString name = field->text();
                                              sheet->accept();
                                              confirmed(name);
                                          },
                                          false, sheet));
    sheet->open();
    field->setFocus();
    // Made the active window as it opens, so that its keys (Return, Escape) reach it at once.
    QTimer::singleShot(0, sheet, [sheet, field] {
        // The sheet is the timer's context, so this does not run if the sheet is destroyed first.
        sheet->activateWindow();
        field->setFocus();
    });
    return sheet;
}

} // namespace NamePrompt
