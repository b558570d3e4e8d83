#pragma once
// The machine's load average (1, 5 and 15 minutes) as /proc/loadavg gives it, for benchmark
// reports on a shared machine; "?" where it cannot be read.
#include <QFile>
#include <QString>

inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readLine()).section(QLatin1Char(' '), 0, 2);
}
