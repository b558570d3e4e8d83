/*
 * Keeps one integer in a small JSON file whose path comes from the cache scope alone. save and
 * load both take the path from fileURL, so they meet at the same file, and both give up quietly
 * when the scope has no directory. load answers unusable content with nullopt, so a caller needs
 * no error handling beyond the missing value.
 */
#include "remote/RemoteCullResumeStore.h"

#include "platform/AtomicFile.h"
#include "platform/FileTree.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace RemoteCullResumeStore {

std::optional<QString> fileURL(const PreviewCache::Scope& scope)
{
    const std::optional<QString> dir = PreviewCache::directory(scope);
    if (!dir)
        return std::nullopt;
    return *dir + QStringLiteral("/remote/resume.json");
}

void save(int index, const QString& /*folderURL*/, const PreviewCache::Scope& scope)
{
    const std::optional<QString> path = fileURL(scope);
    if (!path)
        return;
    const nlohmann::json state = { { "lastIndex", index } };
    AtomicFile::write(*path, QByteArray::fromStdString(state.dump()), nullptr, true);
}

std::optional<int> load(const PreviewCache::Scope& scope)
{
    const std::optional<QString> path = fileURL(scope);
    if (!path)
        return std::nullopt;
    // Through the regular-file helper: a FIFO or device in its place never blocks the read.
    QByteArray bytes;
    if (FileTree::readBoundedFile(*path, bytes, maxFileBytes) != FileTree::ReadStatus::Ok)
        return std::nullopt;
    const nlohmann::json state = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!state.is_object())
        return std::nullopt;
    const auto it = state.find("lastIndex");
    // A float such as 3.0 is refused here, while an integer too wide for int passes and is clamped
    // below.
    if (it == state.end() || !it->is_number_integer())
        return std::nullopt;
    // Wider values are clamped to int; the session clamps into its list anyway.
    if (it->is_number_unsigned())
        return int(std::min<std::uint64_t>(it->get<std::uint64_t>(), std::numeric_limits<int>::max()));
    // Negative values get here, since the parser stores positive ones as unsigned: -3000000000
    // becomes -2147483648.
    return int(std::clamp<std::int64_t>(it->get<std::int64_t>(), std::numeric_limits<int>::min(),
                                        std::numeric_limits<int>::max()));
}

} // namespace RemoteCullResumeStore
