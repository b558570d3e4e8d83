#include "export/ui/SecondsDatePicker.h"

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
