/*
 * Asks the user to settle name conflicts before a copy, and to confirm a move before originals are
 * deleted. The conflict dialog derives its texts from three counts: all files, all conflicts, and
 * the conflicts caused only by another image's sidecar. Its buttons, Escape and closing the window
 * all end in answer, which lets one callback through and then finishes. The move box reaches the
 * same one-answer rule with a flag shared by two signal handlers.
 */
#include "export/ui/CopyConflictDialog.h"

#include "ui/kit/Alert.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

namespace {

// Zero takes the plural too, as in "0 files".
QString plural(int count) { return count == 1 ? QString() : QStringLiteral("s"); }

} // namespace

CopyConflictDialog::CopyConflictDialog(const ExportCopyConflictInfo& conflict, std::function<void()> onOverwrite,
                                       std::function<void()> onSkip, std::function<void()> onCancel, QWidget* parent)
    : QDialog(parent)
    , m_conflict(conflict)
    , m_onOverwrite(std::move(onOverwrite))
    , m_onSkip(std::move(onSkip))
    , m_onCancel(std::move(onCancel))
{
    setObjectName(QStringLiteral("copyConflictDialog"));
    setWindowTitle(QStringLiteral("Files Already Exist"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(340);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    // The sidecar conflicts are part of the conflict count, so the difference is the number of
    // images already there. With 8 files, 5 conflicts and 2 sidecars, the lines report 3 existing,
    // 2 held back by sidecars and 8 - 5 = 3 missing.
    const int conflicts = int(conflict.conflictingFilenames.size());
    const int files = int(conflict.allFiles.size());
    const int sidecars = int(conflict.otherImagesSidecars.size());
    auto* title = new ThemedLabel(titleText(conflicts, sidecars), Theme::Typography::dialogTitle(),
                                  ThemedLabel::Ink::primary, this);
    title->setObjectName(QStringLiteral("conflictTitle"));
    title->setWordWrap(true);
    column->addWidget(title);
    // Images already there, then images whose sidecar's name another image's sidecar holds.
    m_existing = new ThemedLabel(existingText(conflicts - sidecars, files), Theme::Typography::system(13),
                                 ThemedLabel::Ink::secondary, this);
    m_existing->setWordWrap(true);
    // Hidden only when every conflict comes from a sidecar, where it would read "0 of n".
    m_existing->setVisible(conflicts - sidecars > 0 || sidecars == 0);
    column->addWidget(m_existing);
    m_sidecars = new ThemedLabel(sidecarText(conflict.otherImagesSidecars, files), Theme::Typography::system(13),
                                 ThemedLabel::Ink::secondary, this);
    m_sidecars->setWordWrap(true);
    m_sidecars->setVisible(sidecars > 0);
    column->addWidget(m_sidecars);
    m_missing = new ThemedLabel(missingText(conflicts, files), Theme::Typography::system(13),
                                ThemedLabel::Ink::secondary, this);
    m_missing->setWordWrap(true);
    // "0 files do not exist" under a line saying a file is not there reads as a contradiction.
    m_missing->setVisible(sidecars == 0 || conflicts < files);
    column->addWidget(m_missing);

    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(10);
    // Captures the local layout by reference, so it can only be used inside this constructor; the
    // actions passed in capture just the dialog and may run later.
    auto make = [&](const QString& text, bool active, QColor colour, std::optional<QKeySequence> key,
                    std::function<void()> action, const char* name) {
        FilterToggleButton::Options options;
        options.valueText = text;
        options.width = 280;
        options.valueTextWeight = QFont::Bold;
        options.activeColor = std::move(colour);
        options.isActive = active;
        options.keyboardShortcut = std::move(key);
        options.action = std::move(action);
        auto* button = new FilterToggleButton(options, this);
        button->setObjectName(QLatin1String(name));
        buttons->addWidget(button, 0, Qt::AlignHCenter);
        return button;
    };
    // Overwrite and Skip both finish with Accepted, so the result code cannot tell them apart;
    // only the callback does. Neither has a shortcut, so files are not overwritten by a stray key.
    m_overwrite = make(QStringLiteral("Overwrite All"), true, Theme::Colors::systemRed(), std::nullopt,
                       [this] { answer(m_onOverwrite, QDialog::Accepted); }, "conflictOverwrite");
    m_skip = make(skipButtonText(conflicts, sidecars), false, Theme::Colors::accent(), std::nullopt,
                  [this] { answer(m_onSkip, QDialog::Accepted); }, "conflictSkip");
    m_cancel = make(QStringLiteral("Cancel"), false, Theme::Colors::accent(), QKeySequence(Qt::Key_Escape),
                    [this] { reject(); }, "conflictCancel");
    column->addLayout(buttons);
}

QString CopyConflictDialog::titleText(int conflicts, int otherImagesSidecars)
{
    // One image already there is enough for the general title; the sidecar titles need every
    // conflict to be of that kind.
    if (conflicts > otherImagesSidecars)
        return QStringLiteral("Some files already exist in the destination");
    return otherImagesSidecars == 1 ? QStringLiteral("A sidecar of another image is in the destination")
                                    : QStringLiteral("Sidecars of other images are in the destination");
}

QString CopyConflictDialog::skipButtonText(int conflicts, int otherImagesSidecars)
{
    // A file held back by another image's sidecar is no duplicate of anything there.
    if (otherImagesSidecars == 0)
        return QStringLiteral("Skip Duplicates");
    // Counts all conflicts, not just the sidecar ones, because Skip leaves out both kinds: 3
    // conflicts with 1 sidecar give "Skip 3 Files".
    return QStringLiteral("Skip %1 File%2").arg(conflicts).arg(plural(conflicts));
}

QString CopyConflictDialog::sidecarText(const QStringList& sidecars, int files)
{
    const int count = int(sidecars.size());
    if (count == 0)
        return QString();
    // At most three names are listed, so the text stays short: four sidecars a, b, c and d show as
    // "a, b, c, …".
    QStringList shown = sidecars.mid(0, 3);
    if (count > 3)
        shown << QStringLiteral("…");
    const QString names = shown.join(QStringLiteral(", "));
    // The verb follows the single conflict while "file" follows the total, as in "1 of 4 files is
    // not". The names go in together with the plural ending in one substitution, so a "%2" inside
    // a file name is left as it is.
    if (count == 1)
        return QStringLiteral("1 of %1 file%2 is not in this folder, but a sidecar of another image is, under the "
                              "name of its sidecar (%3).")
            .arg(files)
            .arg(plural(files), names);
    // The names are filled in last, so a file name containing "%1" or "%2" is not mistaken for a
    // placeholder by a later step.
    return QStringLiteral("%1 of %2 files are not in this folder, but sidecars of other images are, under the names "
                          "of their sidecars (%3).")
        .arg(count)
        .arg(files)
        .arg(names);
}

QString CopyConflictDialog::existingText(int conflicts, int files)
{
    return QStringLiteral("%1 of %2 file%3 already exist in this folder.").arg(conflicts).arg(files).arg(plural(files));
}

QString CopyConflictDialog::missingText(int conflicts, int files)
{
    // Files held back by a sidecar are not counted as missing, although they are not in the folder
    // either; they have their own line.
    const int missing = files - conflicts;
    return QStringLiteral("%1 file%2 do not exist in target folder.").arg(missing).arg(plural(missing));
}

// The base version is bypassed so that Escape, closing the window and the Cancel button all report
// through the cancel callback.
void CopyConflictDialog::reject() { answer(m_onCancel, QDialog::Rejected); }

void CopyConflictDialog::answer(const std::function<void()>& callback, int result)
{
    if (m_answered)
        return;
    // Set before the callback runs, so that if the callback itself closes the dialog, the
    // resulting reject returns at once and does not also report a cancel.
    m_answered = true;
    if (callback)
        callback();
    // The dialog is still used after the callback returns, so a callback must not delete it
    // directly.
    done(result);
}

// ---------------------------------------------------------------------------------------------

namespace MoveConfirmation {

QString message(int count, const QString& destination)
{
    // Cleaning the path drops a trailing slash, which would otherwise leave an empty name:
    // "/data/Photos/" gives "Photos". The root folder still gives an empty one.
    const QString folder = QFileInfo(QDir::cleanPath(destination)).fileName();
    // The count goes in first, then the plural ending and the folder in one step, so percent signs
    // in a folder name stay untouched.
    return QStringLiteral("This will permanently delete %1 original file%2 from their current location after copying "
                          "to \"%3\". This cannot be undone.")
        .arg(count)
        .arg(plural(count), folder);
}

QString moveButtonTitle(int count) { return QStringLiteral("Move %1 File%2").arg(count).arg(plural(count)); }

QMessageBox* make(const ExportMoveConfirmInfo& info, std::function<void()> onMove, std::function<void()> onCancel,
                  QWidget* parent)
{
    QMessageBox* box = Alert::make(QStringLiteral("moveConfirmation"), QStringLiteral("Move Files?"),
                                   message(info.count, info.destination), parent, QMessageBox::Warning);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* move = box->addButton(moveButtonTitle(info.count), QMessageBox::DestructiveRole);
    move->setObjectName(QStringLiteral("moveButton"));
    Alert::addCancel(box);

    // The move is decided by the click, before the box finishes; everything else cancels.
    auto answered = std::make_shared<bool>(false);
    // The flag is shared because both handlers outlive this function. Setting it before onMove
    // keeps the later finished signal from reporting a cancel as well.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [move, answered, onMove](QAbstractButton* button) {
        if (button == move && !*answered) {
            *answered = true;
            if (onMove)
                onMove();
        }
    });
    // Runs however the box ends. After a click on the move button the flag is already set and
    // nothing happens; Cancel, Escape and closing the window arrive here with it unset.
    QObject::connect(box, &QDialog::finished, box, [answered, onCancel] {
        if (*answered)
            return;
        *answered = true;
        if (onCancel)
            onCancel();
    });
    return box;
}

// Relies on the object name given in make; a box without such a button gives null.
QAbstractButton* moveButton(QMessageBox* box) { return box->findChild<QAbstractButton*>(QStringLiteral("moveButton")); }

} // namespace MoveConfirmation
