/*
 * Builds message boxes that keep file paths readable, and gives them a cancel answer that code can
 * trigger. make() comes first, then the buttons, then addAccessory(), and the box is opened last,
 * as showLogNotOpened() does. The message label is found by the object name Qt gives it, and
 * make() and addAccessory() both cope when it is not there.
 */
#include "ui/kit/Alert.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <algorithm>
#include <array>

namespace Alert {

namespace {

const QChar kBreak(0x200B);  // zero-width space: a line may break here; nothing is drawn
const QChar kJoiner(0x2060); // word joiner: no line breaks here; nothing is drawn

QStringList runs(const QString& message)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return message.split(space, Qt::SkipEmptyParts);
}

} // namespace

int messageWidth(const QString& message, const QFont& font)
{
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString& run : runs(message))
        widest = std::max(widest, metrics.horizontalAdvance(run));
    // The 2 pixels of slack match the fit test in wrappablePaths(): a run of 618 pixels counts as
    // fitting in 620, one of 619 does not.
    return std::clamp(widest + 2, kMinMessageWidth, kMaxMessageWidth);
}

QString wrappablePaths(const QString& message, const QFont& font)
{
    const QFontMetrics metrics(font);
    QString out = message;
    for (const QString& run : runs(message)) {
        if (!run.contains(QLatin1Char('/')))
            continue;
        // A path that fits stays whole; a longer one may break only after its separators (the
        // line breaker would also break after a hyphen, inside a name).
        const bool fits = metrics.horizontalAdvance(run) + 2 <= kMaxMessageWidth;
        QString glued;
        glued.reserve(run.size() * 2);
        for (qsizetype i = 0; i < run.size(); ++i) {
            glued += run[i];
            // No mark follows the last character, and none may come between the two halves of a
            // surrogate pair, which would destroy the character.
            if (i + 1 == run.size() || run[i].isHighSurrogate())
                continue;
            // When "/a/b" is too long it gets a break after each slash and a joiner after the "a";
            // when it fits it gets joiners only.
            glued += !fits && run[i] == QLatin1Char('/') ? kBreak : kJoiner;
        }
        // Replaces all occurrences, so a path named twice is finished in the first pass; the
        // second finds no unmarked copy.
        out.replace(run, glued);
    }
    return out;
}

QString withoutWrapMarks(QString text)
{
    return text.remove(kBreak).remove(kJoiner);
}

QMessageBox* make(const QString& objectName, const QString& title, const QString& message, QWidget* parent,
                  QMessageBox::Icon icon)
{
    auto* box = new QMessageBox(icon, title, title, QMessageBox::NoButton, parent);
    box->setObjectName(objectName);
    box->setInformativeText(message);
    // The label exists only once an informative text has been set, hence the order. The width is
    // measured on the message without marks.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setText(wrappablePaths(message, label->font()));
        label->setMinimumWidth(messageWidth(message, label->font()));
    }
    return box;
}

QPushButton* addCancel(QMessageBox* box, const QString& title)
{
    QPushButton* cancel = box->addButton(title, QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return cancel;
}

namespace {
constexpr const char* kQuitClosesProperty = "vantelleQuitCloses";
} // namespace

void letQuitClose(QMessageBox* box)
{
    box->setProperty(kQuitClosesProperty, true);
}

bool quitCloses(const QWidget* window)
{
    // The cast gives null for a null window or another kind of widget, and a property that was
    // never set reads as false.
    return qobject_cast<const QMessageBox*>(window) && window->property(kQuitClosesProperty).toBool();
}

void closeWithCancel(QMessageBox* box)
{
    // The role search covers boxes without an escape button of their own, such as those from
    // addOk(), and takes the first match. Clicking, rather than closing, lets the button's
    // handlers run as if the user had pressed it.
    QAbstractButton* cancel = box->escapeButton();
    for (QAbstractButton* button : box->buttons())
        if (!cancel && box->buttonRole(button) == QMessageBox::RejectRole)
            cancel = button;
    if (cancel)
        cancel->click();
    else
        box->reject();
}

void addAccessory(QMessageBox* box, QWidget* accessory)
{
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    QLabel* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    if (!grid || !message) {
        box->layout()->addWidget(accessory);
        return;
    }
    // Below the message, in its column, above the buttons.
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(grid->indexOf(message), &row, &column, &rowSpan, &columnSpan);
    QList<std::pair<QLayoutItem*, std::array<int, 4>>> below;
    // A grid layout cannot insert a row, so the items below the message are taken out and put back
    // one row lower. The loop runs backwards because takeAt() shifts the later indexes, and
    // prepend() restores their order. With the message in row 1 and buttons in row 3, the
    // accessory gets row 2 and the buttons row 4.
    for (int i = grid->count() - 1; i >= 0; --i) {
        int r = 0, c = 0, rs = 0, cs = 0;
        grid->getItemPosition(i, &r, &c, &rs, &cs);
        if (r > row)
            below.prepend({ grid->takeAt(i), { r, c, rs, cs } });
    }
    grid->addWidget(accessory, row + 1, column, 1, columnSpan, Qt::AlignLeft);
    for (const auto& [item, at] : below)
        grid->addItem(item, at[0] + 1, at[1], at[2], at[3]);
}

QPushButton* addOk(QMessageBox* box)
{
    // The reject role is what lets closeWithCancel() find this button.
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    box->setDefaultButton(ok);
    return ok;
}

QMessageBox* showLogNotOpened(const QString& path, QWidget* window)
{
    QMessageBox* box = make(QStringLiteral("logNotOpened"), QStringLiteral("Couldn't Open the Log"),
                            QStringLiteral("No application on this computer opened the log file. It is saved at:"),
                            window, QMessageBox::Warning);
    addOk(box);
    // A field, not the message: the selection copies the path as it is, without the marks that
    // let a long path wrap.
    auto* field = new QLineEdit(path, box);
    field->setObjectName(QStringLiteral("logPath"));
    field->setReadOnly(true);
    // The 16 pixels leave room for the field's frame and margins. A path wider than the limit
    // scrolls inside the field, and the cursor at 0 shows its beginning.
    field->setMinimumWidth(std::min(field->fontMetrics().horizontalAdvance(path) + 16, kMaxMessageWidth));
    field->setCursorPosition(0);
    addAccessory(box, field);
    // open() returns at once, so the caller gets a live box, but the pointer is valid only until
    // the alert is closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
    return box;
}

} // namespace Alert
