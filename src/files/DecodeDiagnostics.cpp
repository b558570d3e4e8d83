/*
 * Turns one failed decode into a block of text lines and appends it to a log on disk. The report
 * is gathered first, from the file system, the running system and the opened source if there is
 * one, with nested properties flattened by recursion. Only the finished text reaches the step that
 * takes the lock, so slow queries on an image do not hold up other reporting threads. Failures to
 * write are silent: a report is lost rather than disturbing the decoder.
 */
#include "files/DecodeDiagnostics.h"

#include "platform/AppPaths.h"
#include "platform/ImageDecode.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSysInfo>
#include <algorithm>

namespace DecodeDiagnostics {

QString logPath() { return AppPaths::applicationSupport() + QStringLiteral("/decode-diagnostic.log"); }

// Takes a plain int so that a value outside the named ones still gives readable text: 7 becomes
// "unknown(7)".
QString describe(int status)
{
    switch (status) {
    case 0: return QStringLiteral("statusComplete");
    case -1: return QStringLiteral("statusIncomplete");
    case -2: return QStringLiteral("statusReadingHeader");
    case -3: return QStringLiteral("statusUnknownType");
    case -4: return QStringLiteral("statusInvalidData");
    case -5: return QStringLiteral("statusUnexpectedEOF (truncated file?)");
    default: return QStringLiteral("unknown(%1)").arg(status);
    }
}

// Returns one line per scalar and recurses for a map. With an empty indent, {"A": 1, "B": {"C":
// 2}} gives "A: 1", "B:" and "  C: 2". An empty map gives no lines.
QStringList dump(const QVariantMap& properties, const QString& indent)
{
    QStringList keys = properties.keys();
    std::sort(keys.begin(), keys.end());
    QStringList lines;
    for (const QString& key : keys) {
        const QVariant value = properties.value(key);
        switch (value.typeId()) {
        case QMetaType::QString:
            lines << indent + key + QStringLiteral(": ") + value.toString();
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Bool:
            lines << indent + key + QStringLiteral(": ") + value.toString();
            break;
        case QMetaType::QVariantMap:
            lines << indent + key + QLatin1Char(':');
            lines << dump(value.toMap(), indent + QStringLiteral("  "));
            break;
        // Lists, byte arrays and dates end here: only their type name is logged, which keeps bulky
        // binary values out of the report.
        default:
            lines << indent + key + QStringLiteral(": <") + QString::fromLatin1(value.typeName()) + QLatin1Char('>');
            break;
        }
    }
    return lines;
}

// A null source is a valid input and means that opening failed. The source is only read during
// this call and not kept.
void logFailure(const QString& step, const QString& path, const ImageDecode::Source* source)
{
    QStringList lines;
    lines << QStringLiteral("--- ") + QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + QStringLiteral(" ---");
    lines << QStringLiteral("step: ") + step;
    lines << QStringLiteral("file: ") + path;
    // Looked up again at report time, so the size is the one the file has now, which may differ
    // from what the decoder saw.
    const QFileInfo info(path);
    if (info.exists())
        lines << QStringLiteral("fileSize: %1 bytes").arg(info.size());
    else
        lines << QStringLiteral("fileSize: <could not stat — permissions or missing file?>");
    lines << QStringLiteral("system: ") + QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelType()
            + QLatin1Char(' ') + QSysInfo::kernelVersion() + QLatin1Char(')');
    const QString version = QCoreApplication::applicationVersion();
    lines << QStringLiteral("Vantelle: ") + (version.isEmpty() ? QStringLiteral("?") : version);
    if (!source) {
        lines << QStringLiteral("openSource: returned nothing — file is unreadable, unrecognized, or not accessible to "
                                "the app (e.g. permissions)");
    } else {
        const QString type = source->typeIdentifier();
        lines << QStringLiteral("sourceType: ") + (type.isEmpty() ? QStringLiteral("<none>") : type);
        lines << QStringLiteral("sourceStatus: ") + describe(int(source->status()));
        lines << QStringLiteral("sourceStatusAtIndex(0): ") + describe(int(source->statusAtIndex0()));
        const QVariantMap properties = source->properties();
        if (properties.isEmpty()) {
            lines << QStringLiteral("properties: returned nothing");
        } else {
            lines << QStringLiteral("properties:");
            lines << dump(properties, QStringLiteral("  "));
        }
    }
    write(lines);
}

void write(const QStringList& lines)
{
    const QString folder = AppPaths::applicationSupport();
    // Without this return the path from logPath() would start at "/" and name a file in the root
    // folder.
    if (folder.isEmpty())
        return;
    // Opening a file for writing does not create its parent folders, so this must come before the
    // open.
    QDir().mkpath(folder);
    const QByteArray bytes = (lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n")).toUtf8();
    // One append per report under one lock: concurrent reports never interleave.
    static QMutex lock;
    // Held until the function returns, so opening, writing and closing form one step for the
    // threads of this process.
    QMutexLocker locker(&lock);
    QFile file(logPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(bytes);
    file.close();
}

} // namespace DecodeDiagnostics
