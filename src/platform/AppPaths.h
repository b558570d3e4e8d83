#pragma once
// The application's folders, after the XDG base-directory rules:
// Application Support = $XDG_DATA_HOME/Vantelle, Caches = $XDG_CACHE_HOME/Vantelle,
// Logs = $XDG_STATE_HOME/Logs/Vantelle (the "Logs/Vantelle" sub-path under the log root), configuration = $XDG_CONFIG_HOME/Vantelle.
// Each call reads the environment anew; nothing is created.
#include <QString>

namespace AppPaths {
QString applicationSupport();
QString caches();
QString logs();
QString config();
} // namespace AppPaths
