#pragma once
// The places a folder chooser offers besides its list: the sidebar (the home folder, Pictures,
// the computer, the drives that are mounted, the recent places) and the "Look in" list (the
// shown folder and the folders above it, then the recent places). Pure functions over the mount
// table and the recent places; nothing here looks at a drive.
//
// The recent places are the folders chosen last, kept across runs in the standard user
// defaults, most recent first. One whose drive is away is kept all the same: a chooser offers it
// once its drive answered, and forgets it only when newer choices push it out.
#include "platform/VolumeWatcher.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QObject;

namespace FolderChooserPlaces {

// The mounts that the sidebar offers as drives: removable and external drives and network
// shares where desktops mount them (below /media, /run/media and /mnt), in table order; a later
// mount at the same point hides the earlier one.
QList<MountedVolume> drives(const QList<MountedVolume>& mounts);

struct Place {
    QString title;
    QString path;
    QString icon; // a symbol of the kit's Icons
    bool operator==(const Place&) const = default;
};
// A drive's place: titled with its volume label when it has one, else with its mount point's name.
Place drivePlace(const MountedVolume& volume, const std::optional<QString>& label);

// The "Look in" list: the shown folder and each folder above it up to "/", the home folder
// titled "Home" and "/" titled "Computer"; then the recent places not among them.
struct LookInRow {
    QString title;
    QString path;
    bool recent = false;
    bool operator==(const LookInRow&) const = default;
};
QList<LookInRow> lookInRows(const QString& shown, const QStringList& recent, const QString& home);

// The recent places with `folder` chosen now: first, once, at most `max` of them.
inline constexpr int kMaxRecent = 6;
QStringList withRecent(const QStringList& recent, const QString& folder, int max = kMaxRecent);

// The stored recent places (the standard user defaults), most recent first.
inline constexpr const char* kRecentKey = "folderChooserRecentPlaces";
QStringList storedRecent();
void storeChosen(const QString& folder);
// The places Qt's own file dialog kept across runs (its settings file), taken once as the
// recent places when none are stored yet: read on the configuration folder's drive lane, then
// `done` runs on the main thread unless `context` is gone.
void takeOverQtPlaces(QObject* context, std::function<void()> done);

} // namespace FolderChooserPlaces
