#pragma once
// The UUID of the file-system volume that holds a path, as the system names it in
// /dev/disk/by-uuid. Only identifiers made of [0-9A-Za-z-] are returned: the string ends up
// in file names. Tests may install a resolver of their own.
#include <QString>
#include <functional>
#include <optional>

namespace VolumeIdentity {
std::optional<QString> uuidString(const QString& path);
bool isValidIdentifier(const QString& text);

using Resolver = std::function<std::optional<QString>(const QString& path)>;
// Replaces the system lookup (an empty function restores it). For tests.
void setResolverForTesting(Resolver resolver);
} // namespace VolumeIdentity
