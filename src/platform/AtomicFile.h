#pragma once
// Whole-file writes that never leave a half-written file: the data goes to a temporary
// file in the same folder, is flushed to disk and renamed over the target.
#include <QByteArray>
#include <QString>

namespace AtomicFile {
// Creates missing parent folders when asked. Answers false (and fills error) on any failure;
// the target is then unchanged.
bool write(const QString& path, const QByteArray& data, QString* error = nullptr, bool createParents = false);
} // namespace AtomicFile
