#pragma once
// The date-and-time field of the capture-time sheet: a text field with a stepper showing the
// year, month, day, hours, minutes and seconds. It edits a wall-clock reading (a naive date and
// time, carried in a QDateTime of spec UTC as RawDateWriter::wallClockReading makes it), so any
// reading of the calendar can be entered, also one that the local zone skips at a daylight-
// saving change. Main thread only.
#include <QDateTimeEdit>
#include <QLocale>

class SecondsDatePicker : public QDateTimeEdit {
    Q_OBJECT
public:
    explicit SecondsDatePicker(QWidget* parent = nullptr);

    // The reading shown.
    QDateTime date() const;
    // Shows a reading (its date and time as they stand, whatever its spec). A reading equal to
    // the one shown leaves the field alone, so typing is not disturbed.
    void setDate(const QDateTime& reading);

    // The locale's medium time form: its long time format without the time zone.
    static QString mediumTimeFormat(const QLocale& locale);
    // The field's form: the locale's short date with a four-digit year, then the medium time.
    static QString displayFormat(const QLocale& locale);
    // A reading in the short date and medium time forms, as the sheet shows the stored time.
    static QString displayText(const QDateTime& reading, const QLocale& locale);

protected:
    // Typing over the whole selected text enters a reading as text: the field shows the keys as
    // typed (no jumps from section to section, which would put what follows a typed separator
    // in the wrong section), and the reading changes whenever the text reads whole. Any other
    // key, or leaving the field, ends that, and the field shows the reading.
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void endTypingWhole();
    bool m_typingWhole = false;
    QString m_typed;
};
