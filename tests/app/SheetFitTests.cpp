// The card-import and backup sheets stay inside the window they cover, whatever its height:
// what does not fit scrolls inside the sheet, which opens at its top, and its buttons stay in
// view below what scrolls.
#include "SceneHarness.h"

#include "cardimport/ui/CardImportView.h"
#include "projects/BackupMonitor.h"
#include "projects/BackupSession.h"
#include "projects/ProjectStore.h"
#include "projects/ui/BackupScreenView.h"
#include "projects/ui/LauncherView.h"

#include <QAbstractScrollArea>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <TestSupport.h>
#include <gtest/gtest.h>

using scene::SceneHarness;

namespace {

// Whether the widget lies whole within the sheet's area and is shown.
bool inView(QWidget* part, QDialog* sheet)
{
    if (!part || !part->isVisible())
        return false;
    const QRect within(part->mapTo(sheet, QPoint(0, 0)), part->size());
    return sheet->rect().contains(within);
}

// The sheet's frame within the window's, its content either whole or scrolling from its top,
// and the buttons in view outside what scrolls.
void expectFitsWindow(QDialog* sheet, QWidget* window, const char* scrollName, const QStringList& buttons)
{
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(vtest::waitUntil(QStringLiteral("the sheet on screen"), [&] { return sheet->isVisible(); }));
    QApplication::processEvents();
    const QRect frame = sheet->frameGeometry();
    const QRect inside = window->geometry();
    EXPECT_LE(frame.height(), inside.height()) << "a sheet " << frame.height() << " high over a window " << inside.height()
                                               << " high";
    auto* scroll = scrollName ? sheet->findChild<QScrollArea*>(QString::fromLatin1(scrollName)) : sheet->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QWidget* content = scroll->widget();
    ASSERT_NE(content, nullptr);
    const int needed = content->hasHeightForWidth() ? content->heightForWidth(content->width()) : content->sizeHint().height();
    if (needed > scroll->viewport()->height()) {
        EXPECT_GE(scroll->verticalScrollBar()->maximum(), needed - scroll->viewport()->height() - 1)
            << "content cut off without scrolling";
    }
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0) << "opened scrolled down";
    for (const QString& title : buttons) {
        QWidget* button = sheet->findChild<QWidget*>(title);
        ASSERT_NE(button, nullptr) << title.toStdString();
        EXPECT_TRUE(inView(button, sheet)) << title.toStdString() << " out of view";
        EXPECT_FALSE(scroll->widget()->isAncestorOf(button)) << title.toStdString() << " scrolls with the content";
    }
}

} // namespace

TEST(SheetFit, SheetsFitTheWindowAndScrollInside)
{
    struct Size {
        const char* name;
        int height; // 0: the window's minimum
    };
    const Size sizes[] = { { "1280x768", 768 }, { "1280x820", 820 }, { "1100x480", 480 }, { "the window's minimum", 0 } };
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.name);
        SceneHarness h;
        QWidget* window = h.app->window();
        const QSize least = window->minimumSize().expandedTo(window->minimumSizeHint());
        window->resize(size.height ? QSize(size.height == 480 ? 1100 : 1280, size.height) : least);
        QApplication::processEvents();
        auto* launcher = qobject_cast<LauncherView*>(h.app->window()->branch());
        ASSERT_NE(launcher, nullptr);

        // Card import, as the launcher's button opens it.
        QWidget* import = launcher->part("Import from Card");
        ASSERT_NE(import, nullptr);
        QTest::mouseClick(import, Qt::LeftButton);
        auto* importSheet = qobject_cast<CardImportView*>(launcher->cardImportSheet());
        expectFitsWindow(importSheet, window, nullptr, { "Cancel", "Start Import" });
        if (importSheet)
            importSheet->reject();
        ASSERT_TRUE(vtest::waitUntil(QStringLiteral("the card-import sheet to close"), [&] { return !launcher->cardImportSheet(); }));

        // A backup of several projects waiting for its drive.
        QTemporaryDir folders;
        for (int i = 0; i < 8; ++i) {
            const QString folder = folders.filePath(QStringLiteral("shoot %1").arg(i));
            QDir().mkpath(folder);
            h.app->projectStore().openFolder(folder);
        }
        EXPECT_FALSE(window->close());
        launcher = qobject_cast<LauncherView*>(h.app->window()->branch());
        ASSERT_NE(launcher, nullptr);
        QTemporaryDir drive;
        launcher->backup().setDestination(drive.filePath("gone"));
        launcher->startBackup(h.app->projectStore().projects());
        auto* backupSheet = qobject_cast<BackupScreenView*>(launcher->backupSheet());
        expectFitsWindow(backupSheet, window, "backupScroll", { "Cancel" });
        if (backupSheet)
            backupSheet->reject();
        launcher->backup().clearDestination();
    }
}
