#pragma once
// An image's place in its burst group, from the group starts of the items (for every item
// index, the index at which its group starts).
#include <QList>
#include <optional>
#include <utility>

// (1-based position, size) of the item at `index`, or nothing when the index lies outside
// groupStarts or the image forms no burst (a group of one).
inline std::optional<std::pair<int, int>> burstPosition(const QList<int>& groupStarts, int index)
{
    if (index < 0 || index >= groupStarts.size())
        return std::nullopt;
    const int start = groupStarts[index];
    int end = index + 1;
    while (end < groupStarts.size() && groupStarts[end] == start)
        ++end;
    const int size = end - start;
    if (size < 2)
        return std::nullopt;
    return std::pair { index - start + 1, size };
}
