// The application's alerts: the message label is wide enough for a file path on one line, a
// path too long for any alert wraps only after its separators, and the buttons carry no icons.
#include "ui/kit/Alert.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace {

QLabel* messageLabel(QMessageBox& box)
{
    return box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
}

// The label's text laid out at its width as a word-wrapped label lays it out: each line's text.
QStringList lines(const QLabel& label)
{
    QTextLayout layout(label.text(), label.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList out;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(label.contentsRect().width());
        out << label.text().mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return out;
}

} // namespace

TEST(Alert, AUsualPathFitsOnOneLine)
{
    const QString path = QStringLiteral("/home/someone/.config/Vantelle/UserDefaults.json.damaged");
    const QString message = QStringLiteral("The settings file was damaged and has been kept as %1. Vantelle started "
                                           "with default settings.").arg(path);
    std::unique_ptr<QMessageBox> box(Alert::make(QStringLiteral("problem"), QStringLiteral("Settings Could Not Be Read"),
                                                 message, nullptr, QMessageBox::Warning));
    Alert::addOk(box.get());
    box->show();
    QApplication::processEvents();
    QLabel* label = messageLabel(*box);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Settings Could Not Be Read"));
    EXPECT_EQ(Alert::withoutWrapMarks(box->informativeText()), message);
    const int pathWidth = QFontMetrics(label->font()).horizontalAdvance(path + QLatin1Char('.'));
    EXPECT_GE(label->contentsRect().width(), pathWidth);
    bool whole = false;
    for (const QString& line : lines(*label))
        whole = whole || Alert::withoutWrapMarks(line).contains(path);
    EXPECT_TRUE(whole) << lines(*label).join(QLatin1Char('|')).toStdString();
}

TEST(Alert, ALongPathWrapsAtItsSeparators)
{
    QString path;
    for (int i = 0; i < 14; ++i)
        path += QStringLiteral("/folder-number-%1").arg(i);
    path += QStringLiteral("/UserDefaults.json.damaged");
    const QString message = QStringLiteral("Kept as %1. Vantelle started with default settings.").arg(path);
    std::unique_ptr<QMessageBox> box(Alert::make(QStringLiteral("problem"), QStringLiteral("Title"), message, nullptr));
    box->show();
    QApplication::processEvents();
    QLabel* label = messageLabel(*box);
    ASSERT_NE(label, nullptr);
    EXPECT_LE(label->width(), Alert::kMaxMessageWidth + 40);
    const QStringList laid = lines(*label);
    ASSERT_GT(laid.size(), 2);
    for (int i = 0; i + 1 < laid.size(); ++i) {
        const QString line = laid[i];
        // A line ends at a space or right after a separator, never inside a folder's name.
        EXPECT_TRUE(line.endsWith(QLatin1Char(' ')) || line.endsWith(QStringLiteral("/\u200B")))
            << line.toStdString();
    }
    // Nothing but invisible marks was added.
    EXPECT_EQ(Alert::withoutWrapMarks(label->text()), message);
}

TEST(Alert, ShortMessagesKeepAReadableWidthAndButtonsHaveNoIcons)
{
    std::unique_ptr<QMessageBox> box(Alert::make(QStringLiteral("short"), QStringLiteral("Done"), QStringLiteral("OK."), nullptr));
    QPushButton* ok = Alert::addOk(box.get());
    box->show();
    QApplication::processEvents();
    EXPECT_GE(messageLabel(*box)->width(), Alert::kMinMessageWidth);
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    EXPECT_TRUE(ok->icon().isNull());
    EXPECT_EQ(box->defaultButton(), ok);
    EXPECT_EQ(box->buttonRole(ok), QMessageBox::RejectRole);
}

// A question with a field under its message: the field sits between the message and the
// buttons, takes the typing, and Return in it presses the default Cancel, never the action.
TEST(Alert, AnAccessoryFieldSitsUnderTheMessageAndReturnCancels)
{
    std::unique_ptr<QMessageBox> box(Alert::make(QStringLiteral("ask"), QStringLiteral("Clear all?"),
                                                 QStringLiteral("Type the word below."), nullptr, QMessageBox::Warning));
    auto* field = new QLineEdit(box.get());
    Alert::addAccessory(box.get(), field);
    QPushButton* cancel = Alert::addCancel(box.get());
    QPushButton* act = box->addButton(QStringLiteral("Clear All"), QMessageBox::AcceptRole);
    act->setAutoDefault(false);
    field->setFocus();
    box->show();
    box->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(box.get()));
    EXPECT_TRUE(cancel->icon().isNull());
    EXPECT_EQ(box->defaultButton(), cancel);
    EXPECT_EQ(box->escapeButton(), cancel);
    const QRect message = messageLabel(*box)->geometry();
    EXPECT_TRUE(field->isVisible());
    EXPECT_GE(field->geometry().top(), message.bottom());
    EXPECT_LE(field->geometry().bottom(), cancel->mapTo(box.get(), QPoint(0, 0)).y());
    EXPECT_EQ(field->geometry().left(), message.left());

    QTest::keyClicks(field, QStringLiteral("Yes"));
    EXPECT_EQ(field->text(), QStringLiteral("Yes"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(box->clickedButton(), cancel);
}
