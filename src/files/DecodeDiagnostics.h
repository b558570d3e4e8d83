#pragma once
// The decode failure log "decode-diagnostic.log" in the application's data folder: one
// plain-text report per failed preview or high-resolution decode, appended, never read.
// Reports from decoders on several threads are each appended whole, one after another
// (one write under a process-wide lock, file opened in append mode).
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace ImageDecode {
class Source;
}

namespace DecodeDiagnostics {

// Appends a report for the step that failed on path; source is the opened file, if any.
void logFailure(const QString& step, const QString& path, const ImageDecode::Source* source);
// "statusComplete", ..., "statusUnexpectedEOF (truncated file?)", "unknown(<v>)".
QString describe(int status);
// Keys sorted; nested maps indented by two more spaces; other non-scalars as "<TypeName>".
QStringList dump(const QVariantMap& properties, const QString& indent);
// Joins the lines with "\n", adds "\n\n" and appends the report to the log.
void write(const QStringList& lines);
QString logPath();

} // namespace DecodeDiagnostics
