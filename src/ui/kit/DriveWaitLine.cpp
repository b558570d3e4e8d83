/*
 * Shows and hides a waiting message by timers, and ties each delayed callback to its wait by a
 * serial number. begin() takes a new serial, resets the line, then starts two timers and a label
 * lookup; a callback whose serial is no longer m_serial does nothing. wait() adds the folder
 * check, while waitForRead() leaves the ending to its caller.
 */
#include "ui/kit/DriveWaitLine.h"

#include "ui/kit/FolderChooser.h"
#include "ui/kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

DriveWaitLine::DriveWaitLine(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("driveWaitLine"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 12, 8);
    row->setSpacing(12);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("driveWaitText"));
    m_text->setWordWrap(true);
    m_cancel = new QPushButton(QStringLiteral("Stop Waiting"), this);
    m_cancel->setObjectName(QStringLiteral("driveWaitCancel"));
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // finished() therefore goes out before cancelled().
        cancel();
        emit cancelled();
    });
    row->addWidget(m_text, 1);
    row->addWidget(m_cancel, 0, Qt::AlignVCenter);
    // An explicit hide keeps the line down when its parent is shown, and isHidden() is what the
    // later checks read.
    QWidget::hide();
}

quint64 DriveWaitLine::begin(const QString& folder)
{
    const quint64 serial = ++m_serial;
    // Has to run before the new state is set, since it clears m_waiting and m_folder.
    hideLine();
    m_waiting = true;
    m_folder = folder;
    const FolderChooser::Waits w = FolderChooser::waits();
    QTimer::singleShot(w.showWaitingMs, this, [this, serial] {
        // Should this timer fire after the other one, it must not put the milder text back.
        if (serial == m_serial && m_waiting && !m_overdue)
            show(false);
    });
    QTimer::singleShot(w.notRespondingMs, this, [this, serial] {
        if (serial == m_serial && m_waiting)
            show(true);
    });
    FolderCheck::driveLabel(this, folder, [this, serial](const std::optional<QString>& label) {
        if (serial != m_serial || !m_waiting)
            return;
        m_label = label;
        // The label may come before or after the line appears. While hidden it is only stored;
        // when shown, the text is rebuilt with it.
        if (!isHidden())
            show(m_overdue);
    });
    return serial;
}

void DriveWaitLine::wait(const QString& folder, std::function<void(const FolderCheck::Answer&)> answered)
{
    const quint64 serial = begin(folder);
    FolderCheck::check(this, folder, -1, [this, serial, answered = std::move(answered)](const FolderCheck::Answer& answer) {
        if (serial != m_serial || !m_waiting)
            return;
        hideLine();
        // The callback may destroy the line or start another wait. The first is caught by the
        // pointer, the second by m_waiting, and neither then emits finished().
        QPointer<DriveWaitLine> self(this);
        answered(answer);
        if (self && !m_waiting)
            emit finished();
    });
}

void DriveWaitLine::waitForRead(const QString& folder) { begin(folder); }

void DriveWaitLine::cancel()
{
    ++m_serial;
    // Read before hideLine() clears it, so that cancelling an idle line emits nothing.
    const bool was = m_waiting;
    hideLine();
    if (was)
        emit finished();
}

QString DriveWaitLine::shownText() const { return !isHidden() ? m_text->text() : QString(); }

void DriveWaitLine::show(bool overdue)
{
    m_overdue = overdue;
    m_text->setText(FolderCheck::waitingText(FolderCheck::waitingName(m_folder, m_label), overdue));
    const bool was = !isHidden();
    QWidget::show();
    raise();
    if (!was)
        emit shownChanged();
}

void DriveWaitLine::hideLine()
{
    m_waiting = false;
    m_overdue = false;
    m_folder.clear();
    m_label.reset();
    const bool was = !isHidden();
    QWidget::hide();
    if (was)
        emit shownChanged();
}

void DriveWaitLine::paintEvent(QPaintEvent*)
{
    // Opaque, so that it reads over whatever it lies on; tinted as a warning.
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    QColor tint = Theme::Colors::systemOrange();
    tint.setAlphaF(0.14f);
    p.fillRect(rect(), tint);
    p.fillRect(QRect(0, height() - 1, width(), 1), Theme::Colors::separator());
}
