/*
 * Derives each folder from an environment variable or a default under the home directory, then
 * appends a fixed sub-path.
 */
#include "platform/AppPaths.h"

#include <QDir>

namespace {

// An XDG variable counts only when it holds an absolute path.
QString xdg(const char* variable, const char* fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    // Cleaning drops a trailing slash: "/data/" leads to "/data/Vantelle".
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    // With XDG_CACHE_HOME unset, empty or relative and the home /home/u, caches() gives
    // /home/u/.cache/Vantelle.
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackUnderHome));
}

} // namespace

namespace AppPaths {

QString applicationSupport() { return xdg("XDG_DATA_HOME", ".local/share") + QStringLiteral("/Vantelle"); }
QString caches() { return xdg("XDG_CACHE_HOME", ".cache") + QStringLiteral("/Vantelle"); }
QString logs() { return xdg("XDG_STATE_HOME", ".local/state") + QStringLiteral("/Logs/Vantelle"); }
QString config() { return xdg("XDG_CONFIG_HOME", ".config") + QStringLiteral("/Vantelle"); }

} // namespace AppPaths
