#pragma once
// Planning of folder copies (card import and backup). Stateless; the scans block on I/O, so
// never on the main thread.
#include "cardimport/CardImportPlan.h"

#include <QString>
#include <optional>
#include <variant>

// A failure of the import engine, with the text the user sees.
struct CardImportError {
    enum class Kind { Unreadable };
    Kind kind = Kind::Unreadable;
    QString path;
    QString message() const;
};

namespace CardImportFileManager {

// Scans source (and target, a missing target counting as empty) and sorts every source file
// into toCopy, skipped or conflicts. With sidecarsPresentByName an ".xmp" file present at the
// target under the same relative path is skipped whatever its size. Names starting with "."
// (hidden folders are not entered) and "Thumbs.db" are neither listed nor compared; symbolic
// links are not followed. Fails with Unreadable when source is missing, is no folder, or
// cannot be walked to the end.
std::variant<CardImportPlan, CardImportError> plan(const QString& label, const QString& source, const QString& target,
                                                   bool sidecarsPresentByName);

// Free bytes of the volume that holds path; nullopt when the look-up fails.
std::optional<qint64> availableBytes(const QString& path);

} // namespace CardImportFileManager
