#include "export/ui/CopyConflictDialog.h"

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
    auto* title = new ThemedLabel(QStringLiteral("Some files already exist in the destination"),
                                  Theme::Typography::dialogTitle(), ThemedLabel::Ink::primary, this);
    title->setWordWrap(true);
    column->addWidget(title);
    const int conflicts = int(conflict.conflictingFilenames.size());
    const int files = int(conflict.allFiles.size());
    m_existing = new ThemedLabel(existingText(conflicts, files), Theme::Typography::system(13),
                                 ThemedLabel::Ink::secondary, this);
    m_existing->setWordWrap(true);
    column->addWidget(m_existing);
    m_missing = new ThemedLabel(missingText(conflicts, files), Theme::Typography::system(13),
                                ThemedLabel::Ink::secondary, this);
    m_missing->setWordWrap(true);
    column->addWidget(m_missing);

    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(10);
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
    m_overwrite = make(QStringLiteral("Overwrite All"), true, Theme::Colors::systemRed(), std::nullopt,
                       [this] { answer(m_onOverwrite, QDialog::Accepted); }, "conflictOverwrite");
    m_skip = make(QStringLiteral("Skip Duplicates"), false, Theme::Colors::accent(), std::nullopt,
                  [this] { answer(m_onSkip, QDialog::Accepted); }, "conflictSkip");
    m_cancel = make(QStringLiteral("Cancel"), false, Theme::Colors::accent(), QKeySequence(Qt::Key_Escape),
                    [this] { reject(); }, "conflictCancel");
    column->addLayout(buttons);
}

QString CopyConflictDialog::existingText(int conflicts, int files)
{
    return QStringLiteral("%1 of %2 file%3 already exist in this folder.").arg(conflicts).arg(files).arg(plural(files));
}

QString CopyConflictDialog::missingText(int conflicts, int files)
{
    const int missing = files - conflicts;
    return QStringLiteral("%1 file%2 do not exist in target folder.").arg(missing).arg(plural(missing));
}

void CopyConflictDialog::reject() { answer(m_onCancel, QDialog::Rejected); }

void CopyConflictDialog::answer(const std::function<void()>& callback, int result)
{
    if (m_answered)
        return;
    m_answered = true;
    if (callback)
        callback();
    done(result);
}

// ---------------------------------------------------------------------------------------------

namespace MoveConfirmation {

QString message(int count, const QString& destination)
{
    const QString folder = QFileInfo(QDir::cleanPath(destination)).fileName();
    return QStringLiteral("This will permanently delete %1 original file%2 from their current location after copying "
                          "to \"%3\". This cannot be undone.")
        .arg(count)
        .arg(plural(count), folder);
}

QString moveButtonTitle(int count) { return QStringLiteral("Move %1 File%2").arg(count).arg(plural(count)); }

QMessageBox* make(const ExportMoveConfirmInfo& info, std::function<void()> onMove, std::function<void()> onCancel,
                  QWidget* parent)
{
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("moveConfirmation"));
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Move Files?"));
    box->setText(QStringLiteral("Move Files?"));
    box->setInformativeText(message(info.count, info.destination));
    QPushButton* move = box->addButton(moveButtonTitle(info.count), QMessageBox::DestructiveRole);
    move->setObjectName(QStringLiteral("moveButton"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);

    // The move is decided by the click, before the box finishes; everything else cancels.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [move, answered, onMove](QAbstractButton* button) {
        if (button == move && !*answered) {
            *answered = true;
            if (onMove)
                onMove();
        }
    });
    QObject::connect(box, &QDialog::finished, box, [answered, onCancel] {
        if (*answered)
            return;
        *answered = true;
        if (onCancel)
            onCancel();
    });
    return box;
}

QAbstractButton* moveButton(QMessageBox* box) { return box->findChild<QAbstractButton*>(QStringLiteral("moveButton")); }

} // namespace MoveConfirmation
