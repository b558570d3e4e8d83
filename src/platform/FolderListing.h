#pragma once
// The folders inside a folder, read for the folder chooser. Every call blocks on the drive that
// holds the folder: run it on that drive's lane (DriveQueue), never on the main thread.
//
// A listing never reads another drive: a folder that is the mount point of another drive is
// known as a folder by its entry (or, where the file system does not say, by the mount table)
// without looking at it, and a symbolic link whose target lies on another drive, or is a link
// itself, is answered as a link to check on its target's own lane. So a drive that stopped
// answering holds only the listings of its own folders. Stateless; safe from any thread.
#include <QList>
#include <QString>
#include <QStringList>

namespace FolderListing {

struct Link {
    QString name;   // the entry's name in the folder listed
    QString target; // absolute and clean: where the link points (one step)
};

struct Result {
    // 0 when the folder was listed; else why not, as FileOps::openableFolder tells it (ENOENT,
    // ENOTDIR, EACCES, ENAMETOOLONG, EIO…).
    int error = 0;
    // The folders inside, hidden ones (a leading ".") included, in display order: natural
    // order of numbers, letter case ignored.
    QStringList folders;
    // Links whose target could not be looked at on this drive; each is a folder once its
    // target answers as one.
    QList<Link> links;
};

// Lists `folder` (absolute). Blocks on its drive.
Result read(const QString& folder);

// Sorts folder names into display order (pure).
void sortForDisplay(QStringList& names);

// Whether a name is hidden from the list ("." first) (pure).
inline bool isHidden(const QString& name) { return name.startsWith(QLatin1Char('.')); }

} // namespace FolderListing
