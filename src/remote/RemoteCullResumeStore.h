#pragma once
// The remote-culling resume point of a folder: the index the device was last at, kept as
// {"lastIndex": n} in "resume.json" in the folder cache's "remote" folder. Stateless; file
// errors are never reported (a point that cannot be written is missing later, one that cannot
// be read counts as absent). Callable from any thread, never the main one (the calls block on
// the disk); the last write wins.
#include "files/PreviewCache.h"

#include <QString>
#include <optional>

namespace RemoteCullResumeStore {

struct State {
    int lastIndex = 0;
};

// A larger file is not a resume point (the point takes some twenty bytes).
constexpr qint64 maxFileBytes = 4096;

// The file's path; nothing without a usable cache folder.
std::optional<QString> fileURL(const PreviewCache::Scope& scope);
// Replaces the file whole (atomically), creating its folder.
void save(int index, const QString& folderURL, const PreviewCache::Scope& scope);
// The stored index as stored (no range check); nothing when absent, unreadable or not a JSON
// object with an integer "lastIndex", or larger than maxFileBytes. A FIFO or device in the
// file's place counts as absent and never blocks the call.
std::optional<int> load(const PreviewCache::Scope& scope);

} // namespace RemoteCullResumeStore
