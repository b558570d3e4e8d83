#pragma once
// The application's identifier: the desktop entry's name ("vantelle.desktop") and the prefix
// of window identifiers.
#include <QString>

namespace AppIdentity {
inline QString identifier() { return QStringLiteral("vantelle"); }
} // namespace AppIdentity
