#pragma once
// Named resources of the program (agreement text, help page, images, sounds, models), looked
// up by relative path in the installed share folder ("share/vantelle" beside the program's
// "bin" folder, then the configured install prefix's), then in the source tree's "resources"
// folder, so a build runs from its build folder. The roots are computed at each call.
// Thread-safe.
#include <QString>
#include <QStringList>
#include <optional>

namespace Resources {

// The folders searched, in order; only existing folders are listed.
QStringList searchRoots();

// The first existing file at relativePath under one of roots, as an absolute path.
std::optional<QString> locate(const QString& relativePath, const QStringList& roots);

// A resource by relative path ("Help/index.html"), or by name, extension and optional
// subfolder ("EULA", "txt"). nullopt when no root holds it.
std::optional<QString> path(const QString& relativePath);
std::optional<QString> path(const QString& name, const QString& extension, const QString& subdirectory = {});

// The program's version text, shown in the About panel and on the launcher; "0.96" when the
// build carries no version.
QString appVersionString();
// The version text of a build version: the version itself, "0.96" when empty.
QString versionText(const QString& buildVersion);

} // namespace Resources
