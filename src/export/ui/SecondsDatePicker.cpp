#include "export/ui/SecondsDatePicker.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QRegularExpression>

namespace {

// The format without its unquoted time-zone letters ('t'), spaces tidied.
QString withoutZone(const QString& format)
{
    QString out;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        out += c;
    }
    return out.simplified();
}

} // namespace

SecondsDatePicker::SecondsDatePicker(QWidget* parent)
    : QDateTimeEdit(parent)
{
    setObjectName(QStringLiteral("secondsDatePicker"));
    setTimeSpec(Qt::UTC);
    setCalendarPopup(false);
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setDisplayFormat(displayFormat(locale()));
    setMinimumDateTime(QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC));
    setMaximumDateTime(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC));
}

QDateTime SecondsDatePicker::date() const { return dateTime(); }

namespace {

// A key that edits the text: a printable character without a command modifier, or an erase.
bool isTextKey(const QKeyEvent* event)
{
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)
        return event->modifiers() == Qt::NoModifier;
    const QString text = event->text();
    return !text.isEmpty() && text.at(0).isPrint()
        && !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier));
}

bool isModifierKey(const QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return true;
    default:
        return false;
    }
}

} // namespace

void SecondsDatePicker::keyPressEvent(QKeyEvent* event)
{
    // A modifier pressed on its own (Shift before a capital) is part of the typing.
    if (isModifierKey(event)) {
        QDateTimeEdit::keyPressEvent(event);
        return;
    }
    const bool textKey = isTextKey(event);
    QLineEdit* edit = lineEdit();
    if (textKey && !m_typingWhole && edit->hasSelectedText() && edit->selectedText() == edit->text()) {
        m_typingWhole = true;
        m_typed.clear();
    }
    if (!m_typingWhole || !textKey) {
        endTypingWhole();
        QDateTimeEdit::keyPressEvent(event);
        return;
    }
    // Past the sections' handling, which would jump to the next section after a complete one
    // and again at the separator typed next: the field shows the text as typed.
    if (event->key() == Qt::Key_Backspace)
        m_typed.chop(1);
    else if (event->key() != Qt::Key_Delete)
        m_typed += event->text();
    {
        // The field's checks would put the reading's text back over a text not yet whole.
        const QSignalBlocker quiet(edit);
        const QValidator* validator = edit->validator();
        edit->setValidator(nullptr);
        edit->setText(m_typed);
        edit->setValidator(validator);
    }
    QString text = m_typed;
    int pos = int(text.size());
    if (QDateTimeEdit::validate(text, pos) == QValidator::Acceptable && text == m_typed)
        setDateTime(dateTimeFromText(text));
    event->accept();
}

void SecondsDatePicker::focusOutEvent(QFocusEvent* event)
{
    endTypingWhole();
    QDateTimeEdit::focusOutEvent(event);
}

void SecondsDatePicker::endTypingWhole()
{
    if (!m_typingWhole)
        return;
    m_typingWhole = false;
    // Text that reads whole (once tidied, as "jun" for "Jun") is the reading; any other gives
    // way to the reading.
    QString text = m_typed;
    int pos = int(text.size());
    if (QDateTimeEdit::validate(text, pos) == QValidator::Acceptable)
        setDateTime(dateTimeFromText(text));
    lineEdit()->setText(textFromDateTime(dateTime()));
}

void SecondsDatePicker::setDate(const QDateTime& reading)
{
    const QDateTime naive(reading.date(), reading.time(), Qt::UTC);
    if (naive != dateTime())
        setDateTime(naive);
}

QString SecondsDatePicker::mediumTimeFormat(const QLocale& locale)
{
    QString format = withoutZone(locale.timeFormat(QLocale::LongFormat));
    if (!format.contains(QLatin1Char('s')))
        format = locale.timeFormat(QLocale::ShortFormat).replace(QLatin1String("mm"), QLatin1String("mm:ss"));
    return format;
}

QString SecondsDatePicker::displayFormat(const QLocale& locale)
{
    static const QRegularExpression twoDigitYear(QStringLiteral("(?<!y)yy(?!y)"));
    QString date = locale.dateFormat(QLocale::ShortFormat);
    date.replace(twoDigitYear, QStringLiteral("yyyy"));
    return date + QLatin1Char(' ') + mediumTimeFormat(locale);
}

QString SecondsDatePicker::displayText(const QDateTime& reading, const QLocale& locale)
{
    return locale.toString(reading.date(), QLocale::ShortFormat) + QStringLiteral(", ")
        + locale.toString(reading.time(), mediumTimeFormat(locale));
}
