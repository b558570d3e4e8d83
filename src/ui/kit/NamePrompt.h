#pragma once
// A small window-modal sheet that asks for a name: a title, a field holding the name offered
// (selected, to be typed over), Cancel and a confirm button. The sheet deletes itself when it
// closes; `confirmed` runs with the field's text when the confirm button (or Return) ends it.
// Main thread.
#include <QString>
#include <functional>

class QDialog;
class QWidget;

namespace NamePrompt {

struct Texts {
    QString objectName;      // the sheet's
    QString title;           // its window title and heading
    QString fieldObjectName; // the field's
    QString name;            // the name offered
    QString placeholder;     // the field's while empty
    QString confirmTitle;    // the confirm button's
};

// Opens the sheet over `parent`'s window and gives its field the keyboard.
QDialog* open(QWidget* parent, const Texts& texts, std::function<void(const QString& name)> confirmed);

} // namespace NamePrompt
