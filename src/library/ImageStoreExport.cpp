// Export and move: picking the files, the destination and its dialogs, the run of copies, the
// summary, the failure log and the hand-off to the external editor.
#include "library/ImageStore.h"

#include "files/PersistenceGate.h"
#include "files/XMPManager.h"
#include "platform/BackgroundWork.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/OperationLog.h"
#include "platform/ThreadPools.h"
#include "settings/SettingsEnums.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QMap>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace {

// Copies or moves picked images, with their sidecars, to a folder and reports the result. A
// request goes from performExport through the folder panel, and for a move a confirmation, to
// beginCopy, which checks the destination on a worker thread and may raise a conflict question.
// startCopy then groups the sources into units, and a few units run at once through copyOne.
// Results come back to copyResultsArrived, which updates the shared CopyRun and starts the next
// unit. When nothing is in flight, finishCopy drops moved items, writes the summary and log, and
// may open the files in the editor.
constexpr int kCopiesInFlight = 4;
// The least time between two progress updates while results arrive; finishCopy sets the final
// count regardless of it.
constexpr qint64 kProgressIntervalMs = 100;

// A path without a slash is returned whole, and one that ends in a slash gives an empty name.
QString fileNameOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// A file directly under the root, such as "/x.jpg", has its slash at 0 and gives "/" instead of an
// empty string.
QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Cuts at the last dot, so "a.b.jpg" gives "a.b". A name whose only dot is its first character,
// such as ".xmp", counts as all stem.
QString stemOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

QString inFolder(const QString& folder, const QString& name)
{
    // A folder that already ends in a slash, such as "/", gets no second one.
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The destination sidecar's name of a source in lower case (the extension's case varies).
QString lowerSidecarNameFor(const QString& src)
{
    return stemOf(fileNameOf(src)).toLower() + QStringLiteral(".xmp");
}

// What beginCopy learns on the worker thread. An empty srcs means there is nothing to do, and an
// empty conflicts lets the copy start without a question.
struct DestinationCheck {
    QStringList srcs;      // the sources that are not the destination file already
    QStringList conflicts; // their names that exist in the destination (or whose sidecar differs there)
    QStringList otherImagesSidecars; // the differing sidecars there whose own image is not there
};

// The images in folder whose stem is stem, stems and extensions compared without case, read
// from a listing of the folder (IMG_0009.Jpg is an image of IMG_0009); except is left out.
QStringList imagesOfStem(const QString& folder, const QString& stem, const QString& except = {})
{
    QStringList found;
    // Hidden and system entries are listed too. An image missed here would make a sidecar look
    // ownerless, and callers replace or delete ownerless sidecars.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : names) {
        const qsizetype dot = entry.lastIndexOf(QLatin1Char('.'));
        // Skips names without an extension, names that start with their only dot, and the excepted
        // name, which is compared with case.
        if (dot <= 0 || entry == except)
            continue;
        if (entry.left(dot).compare(stem, Qt::CaseInsensitive) != 0)
            continue;
        if (ImageStore::supportedExtensionsStatic().contains(entry.mid(dot + 1).toLower()))
            found.append(entry);
    }
    return found;
}

// A failure's reason with the path it concerns: the source when reading it failed, else the
// destination.
QString reasonAt(const FileOps::Status& status, const QString& src, const QString& dest)
{
    return (status.atSource ? src : dest) + QStringLiteral(": ") + status.message;
}

// Errors of a file whose volume went away (a card pulled, a FUSE driver gone, a drive unplugged).
bool isUnreachable(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTCONN:
    case ENODEV:
    case ENXIO:
    case ESTALE:
    case EIO:
    case ESHUTDOWN:
    case EHOSTDOWN:
        return true;
    default:
        return false;
    }
}

// Why a copy that failed with `status` failed, in short.
ExportFailedBecause failedBecause(const FileOps::Status& status)
{
    // The error number alone cannot tell a pulled card from a lost destination; status.atSource
    // decides which side is named.
    if (!isUnreachable(status.error))
        return ExportFailedBecause::other;
    return status.atSource ? ExportFailedBecause::sourceUnreachable : ExportFailedBecause::destinationUnreachable;
}

// A comparison that ends in an error counts as not the same, so a file that cannot be read is
// treated as different and not as already copied.
bool sameContents(const QString& a, const QString& b)
{
    return FileOps::compareContents(a, b) == FileOps::Comparison::Equal;
}

// Holds the one handoff of the process, created empty on first use. It returns a reference so that
// the setter can replace the content.
std::shared_ptr<EditorHandoff>& handoffSlot()
{
    static std::shared_ptr<EditorHandoff> handoff;
    return handoff;
}

} // namespace

// ---- Filter ----

bool ExportFilter::hasCriterion() const
{
    return includeTags || includeUntagged || includeRejected || !stars.isEmpty() || !colours.isEmpty();
}

// The criteria are joined by "or": with includeRejected and stars {5}, a rejected item of one star
// matches, and so does an unrejected one of five. With no criterion set nothing matches.
bool ExportFilter::matches(const ImageItem& item) const
{
    if (includeTags && item.isTagged())
        return true;
    if (includeUntagged && !item.isTagged())
        return true;
    if (includeRejected && item.isRejected())
        return true;
    if (stars.contains(int(item.starRating())))
        return true;
    return item.colourLabel() && colours.contains(*item.colourLabel());
}

// ---- One file ----

namespace {

// Copies to one destination path in this process, one at a time. Two sources can name one
// destination file: the RAW and the JPEG of a pair share a sidecar, and copies of both may be
// in flight at once. Two copies through the same partial name would undo each other, so a copy
// that finds another under way to its destination waits for it and, when that copy placed the
// same source there, takes its result as its own.
struct InFlightCopy {
    QString from;
    // Set together with status under g_placing. Waiters test it, and may read status only once it
    // is true.
    bool done = false;
    FileOps::Status status;
};

// Guards g_inFlight and the fields of its entries. It is not held while a file is being copied.
std::mutex g_placing;
std::condition_variable g_placed;
QHash<QString, std::shared_ptr<InFlightCopy>> g_inFlight; // destination path -> its copy under way
// Atomic so that copiesWaitingForTheirDestination can read it without taking the lock.
std::atomic<int> g_waiting = 0;

// Registers the copy under its destination path, copies with the lock released, then publishes the
// result and wakes the waiters. With A.NEF and A.JPG both bringing A.xmp, the second caller waits
// and returns the first one's success without copying again.
FileOps::Status placeOnce(const QString& from, const QString& to, FileOps::Placement placement)
{
    std::unique_lock lock(g_placing);
    // Looks the destination up again after each wait: another waiter may have woken first and
    // registered its own copy to the same path.
    for (auto found = g_inFlight.constFind(to); found != g_inFlight.constEnd(); found = g_inFlight.constFind(to)) {
        // A shared pointer of its own keeps the entry alive after the copying thread has taken it
        // out of the hash.
        const std::shared_ptr<InFlightCopy> other = *found;
        ++g_waiting;
        g_placed.wait(lock, [&] { return other->done; });
        --g_waiting;
        // After a failure, or a copy from another source, the loop goes on and this caller makes
        // its own attempt.
        if (other->from == from && other->status.ok())
            return FileOps::Status::success();
    }
    auto mine = std::make_shared<InFlightCopy>();
    mine->from = from;
    g_inFlight.insert(to, mine);
    // The copy itself runs unlocked, so copies to other destinations do not wait for it.
    lock.unlock();

    // The same file placed by a copy that ended before this one began is there already.
    FileOps::Status status;
    if (!(FileOps::exists(to) && sameContents(from, to)))
        status = FileOps::copyThroughPartial(from, to, placement);

    // The result, the removal from the hash and the wake-up happen under one lock. A newcomer
    // therefore either finds the entry and waits, or finds none and sees the placed file on disk.
    lock.lock();
    mine->done = true;
    mine->status = status;
    g_inFlight.remove(to);
    g_placed.notify_all();
    return status;
}

// Why a moved original (or its sidecar) stays when comparing it with its copy gave no match.
ImageStore::CopyOutcome keptAfterComparing(FileOps::Comparison comparison, const QString& error, const QString& original,
                                           const QString& what)
{
    // Three cases: the contents differ, the original could not be read, or the copy could not be
    // read back. An error text that begins with the original's path is what marks the second case.
    if (comparison == FileOps::Comparison::Different)
        return ImageStore::CopyOutcome::copiedOriginalKept(ExportKeptBecause::mismatch,
                                                           QStringLiteral("the copy of %1 does not match it").arg(what));
    if (error.startsWith(original + QStringLiteral(": ")))
        return ImageStore::CopyOutcome::copiedOriginalKept(
            ExportKeptBecause::unreachable,
            QStringLiteral("%1 could no longer be read to check its copy (%2)").arg(what, error));
    return ImageStore::CopyOutcome::copiedOriginalKept(
        ExportKeptBecause::mismatch, QStringLiteral("the copy of %1 could not be read back (%2)").arg(what, error));
}

// Turns the error of a failed delete into the cause shown to the user.
ImageStore::CopyOutcome keptAfterRemoving(const FileOps::Status& status, const QString& what)
{
    // Tested before isUnreachable, which also accepts ENOENT, so that a vanished file gets its own
    // wording.
    if (status.error == ENOENT)
        return ImageStore::CopyOutcome::copiedOriginalKept(
            ExportKeptBecause::unreachable, QStringLiteral("%1 was no longer there to be deleted").arg(what));
    if (isUnreachable(status.error))
        return ImageStore::CopyOutcome::copiedOriginalKept(
            ExportKeptBecause::unreachable,
            QStringLiteral("%1 could no longer be reached to be deleted (%2)").arg(what, status.message));
    // Denied access and a read-only file system are reported as a permission matter; what is left
    // over falls under notRemoved.
    const bool refused = status.error == EACCES || status.error == EPERM || status.error == EROFS;
    return ImageStore::CopyOutcome::copiedOriginalKept(
        refused ? ExportKeptBecause::permission : ExportKeptBecause::notRemoved,
        QStringLiteral("%1 could not be deleted: %2").arg(what, status.message));
}

} // namespace

int ImageStore::copiesWaitingForTheirDestination() { return g_waiting.load(); }

// Copies one image and its sidecar, and for a move deletes the originals after comparing. The
// checks that can skip or refuse come before the first write. The bool is true when a copy was
// made but the original or its sidecar stayed behind; it is false for skips, failures and
// cancellations.
std::pair<ImageStore::CopyOutcome, bool> ImageStore::copyOne(const QString& src, const QString& to, bool skipExisting,
                                                             bool deleteSourceAfterVerify, std::stop_token stop)
{
    // The stop request is looked at just here. A copy that has begun runs to its end, including
    // the comparison and delete of a move, so no file is left half handled by a cancel.
    if (stop.stop_requested())
        return { CopyOutcome::cancelled(), false };
    const QString name = fileNameOf(src);
    const QString dest = inFolder(to, name);
    if (!ExportManager::isRepresentable(src) || !ExportManager::isRepresentable(dest))
        return { CopyOutcome::failed(QStringLiteral("Path could not be represented on disk")), false };

    // Marks still on their way to this image's sidecar reach the disk before it is copied.
    PersistenceGate::shared().waitForKey(sidecarWriteKey(src));
    // Without a source sidecar destSidecar stays empty, and the sidecar steps below are all
    // switched off by the srcSidecar test.
    const std::optional<QString> srcSidecar = XMPManager::existingSidecarPath(src);
    // The destination's sidecar of this stem in whatever case its extension has (X.XMP and
    // X.xmp are one photo's marks to the reader), else the source's name for it.
    const QString destSidecar = srcSidecar
        ? XMPManager::existingSidecarPath(dest).value_or(inFolder(to, fileNameOf(*srcSidecar)))
        : QString();

    const bool destExists = FileOps::exists(dest);
    // A source that is its own destination is skipped even when overwriting. A move would
    // otherwise compare the file with itself, find it equal and delete the only copy.
    if (destExists && (skipExisting || ExportManager::isSameFile(src, dest)))
        return { CopyOutcome::skipped(), false };
    // True when both names lead to one and the same sidecar file. It is then neither copied nor
    // compared nor deleted, since deleting it would remove the destination's sidecar too.
    const bool sidecarSame = srcSidecar && FileOps::exists(destSidecar) && ExportManager::isSameFile(*srcSidecar, destSidecar);
    // A different sidecar in the destination holds someone's marks: only Overwrite replaces it.
    const bool sidecarDiffers = srcSidecar && !sidecarSame && FileOps::exists(destSidecar)
        && !sameContents(*srcSidecar, destSidecar);
    // Returns before the image is copied, so skipping leaves neither an image without its marks
    // nor one paired with the other sidecar.
    if (sidecarDiffers && skipExisting)
        return { CopyOutcome::skippedForSidecar(), false };
    if (sidecarDiffers) {
        // The sidecar there holds the marks of another image of this stem: never replaced.
        const QStringList owners = imagesOfStem(to, stemOf(name), name);
        // Example: IMG_1.JPG is copied to a folder that holds IMG_1.NEF and a different IMG_1.xmp.
        // The sidecar belongs to the NEF as well, so the copy fails even with Overwrite. If
        // IMG_1.JPG is the only image of that stem there, the list is empty and its sidecar may be
        // replaced.
        if (!owners.isEmpty())
            return { CopyOutcome::failed(QStringLiteral("%1: a different sidecar of %2 is there; not overwritten")
                                             .arg(destSidecar, owners.join(QStringLiteral(", ")))),
                     false };
    }

    // Replacement is asked for only if the file was there at the check above, which the user has
    // agreed to overwrite.
    const FileOps::Status status
        = placeOnce(src, dest, destExists ? FileOps::Placement::Replace : FileOps::Placement::NoReplace);
    if (!status.ok()) {
        QStringList reasons { reasonAt(status, src, dest) };
        // When the rename over an existing file failed, the reason names both facts: that the
        // destination exists and why it could not be replaced.
        if (destExists && status.atRename)
            reasons = QStringList { dest + QStringLiteral(": ") + FileOps::errnoText(EEXIST),
                                    QStringLiteral("could not remove existing destination file: ") + status.message };
        return { CopyOutcome::failed(reasons.join(QStringLiteral("; ")), failedBecause(status)), false };
    }

    // Copies the sidecar if it is missing at the destination or differs there. One with equal
    // contents is left alone.
    if (srcSidecar && !sidecarSame && (sidecarDiffers || !FileOps::exists(destSidecar))) {
        const FileOps::Status sidecar = placeOnce(
            *srcSidecar, destSidecar, sidecarDiffers ? FileOps::Placement::Replace : FileOps::Placement::NoReplace);
        // The image has been placed by now and stays at the destination. The file still counts as
        // failed, and returning here keeps a move from deleting the original.
        if (!sidecar.ok())
            return { CopyOutcome::failed(QStringLiteral("the sidecar %1 could not be copied: %2")
                                             .arg(fileNameOf(*srcSidecar), reasonAt(sidecar, *srcSidecar, destSidecar)),
                                         failedBecause(sidecar)),
                     false };
    }

    if (!deleteSourceAfterVerify)
        return { CopyOutcome::copied(), false };

    // A move deletes the original only once its copy matches it byte for byte.
    QString error;
    // Reads both files again instead of relying on the status of the copy, so an error or a
    // difference at this point keeps the original.
    const FileOps::Comparison image = FileOps::compareContents(src, dest, &error);
    if (image != FileOps::Comparison::Equal)
        return { keptAfterComparing(image, error, src, QStringLiteral("the original")), true };
    // Its sidecar is compared before anything is deleted: marks written to it since its copy
    // keep the original, and the sidecar, where they are.
    if (srcSidecar && !sidecarSame) {
        const FileOps::Comparison sidecar = FileOps::compareContents(*srcSidecar, destSidecar, &error);
        // Gone already: the move of another image of its stem, at the same time, took it along.
        const bool takenAlong = sidecar == FileOps::Comparison::Error && !FileOps::exists(*srcSidecar)
            && FileOps::exists(folderOf(*srcSidecar)) && FileOps::exists(destSidecar);
        if (sidecar != FileOps::Comparison::Equal && !takenAlong)
            return { keptAfterComparing(sidecar, error, *srcSidecar, QStringLiteral("its sidecar")), true };
    }
    // From here on the copy is a success; what follows can only change whether and why an original
    // is reported as kept.
    CopyOutcome outcome = CopyOutcome::copied();
    // Gone between the check and the delete (its card pulled?): whether it is still on that card
    // is not known, so it is not counted as moved away.
    if (const FileOps::Status removed = FileOps::removeFile(src, FileOps::Missing::error); !removed.ok())
        outcome = keptAfterRemoving(removed, QStringLiteral("the original"));
    else
        outcome.originalRemoved = true;
    // The sidecar goes with the last image of its stem (an original that stayed keeps it).
    if (srcSidecar && !sidecarSame && imagesOfStem(folderOf(src), stemOf(name)).isEmpty()) {
        // The folder was listed after the image's delete. Moving IMG_1.NEF and IMG_1.JPG, the
        // first finds the other still there and leaves IMG_1.xmp, and the second finds no image
        // left and removes it. A failure here is reported only if the image itself was deleted
        // without trouble.
        if (const FileOps::Status removed = FileOps::removeFile(*srcSidecar);
            !removed.ok() && outcome.kept == ExportKeptBecause::none) {
            outcome = keptAfterRemoving(removed, QStringLiteral("its sidecar"));
            // The line above put a new outcome in place of the old one, so the fact that the image
            // is gone has to be set again. Without it the item would stay in the list after its
            // file was deleted.
            outcome.originalRemoved = true;
        }
    }
    return { outcome, outcome.kept != ExportKeptBecause::none };
}

// Returns the indices of sources that cannot share the destination with an earlier one; the first
// to claim a name keeps it. Names are compared in lower case, so a.jpg and A.JPG clash.
QSet<int> ImageStore::nameClashes(const QStringList& srcs)
{
    QSet<int> clashes;
    QSet<QString> names;
    QHash<QString, QString> sidecarOwners; // destination sidecar name -> the source stem that claimed it
    for (int i = 0; i < srcs.size(); ++i) {
        const QString name = fileNameOf(srcs[i]).toLower();
        const QString sidecar = lowerSidecarNameFor(srcs[i]);
        const QString owner = sidecarWriteKey(srcs[i]);
        const auto claimed = sidecarOwners.constFind(sidecar);
        // /a/X.NEF and /b/X.JPG have different names but both need X.xmp, and their keys differ,
        // so the second clashes. A source with the same key as the claimant may share the sidecar.
        if (names.contains(name) || (claimed != sidecarOwners.constEnd() && *claimed != owner)) {
            clashes.insert(i);
            // A clashing source claims no names, so it cannot make a later one clash.
            continue;
        }
        names.insert(name);
        sidecarOwners.insert(sidecar, owner);
    }
    return clashes;
}

// ---- Summary and failure log ----

namespace {

// The last sentences of a move's summary: the originals that stayed, by cause.
QString keptOriginalsText(const ExportRunTally& t)
{
    // Ordered by cause, so the sentences come out in the same order whatever order the results
    // arrived in.
    QMap<ExportKeptBecause, int> counts;
    int sidecars = 0;
    for (const ExportKeptOriginal& kept : t.keptOriginals) {
        if (kept.onlySidecar)
            ++sidecars;
        else
            ++counts[kept.because];
    }
    // Counted without their causes: the delete was refused.
    const int uncaused = t.undeletable - int(t.keptOriginals.size());
    // With undeletable 3 and two listed originals, one is left over and is added to the permission
    // count.
    if (uncaused > 0)
        counts[ExportKeptBecause::permission] += uncaused;
    QString text;
    if (sidecars > 0)
        text += sidecars == 1 ? QStringLiteral(" 1 moved image left its sidecar in its original location.")
                              : QStringLiteral(" %1 moved images left their sidecars in their original location.").arg(sidecars);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const int n = it.value();
        const bool one = n == 1;
        switch (it.key()) {
        // An entry without a cause adds no sentence.
        case ExportKeptBecause::none:
            break;
        case ExportKeptBecause::permission:
            text += one ? QStringLiteral(" 1 original could not be deleted (check permissions) and is still in its original location.")
                        : QStringLiteral(" %1 originals could not be deleted (check permissions) and are still in their original location.").arg(n);
            break;
        case ExportKeptBecause::unreachable:
            text += one ? QStringLiteral(" 1 original was not deleted: it could no longer be reached (was its card or drive removed?).")
                        : QStringLiteral(" %1 originals were not deleted: they could no longer be reached (was their card or drive removed?).").arg(n);
            break;
        case ExportKeptBecause::mismatch:
            text += one ? QStringLiteral(" 1 original was not deleted: its copy does not match it.")
                        : QStringLiteral(" %1 originals were not deleted: their copies do not match them.").arg(n);
            break;
        case ExportKeptBecause::notRemoved:
            text += one ? QStringLiteral(" 1 original could not be deleted and is still in its original location.")
                        : QStringLiteral(" %1 originals could not be deleted and are still in their original location.").arg(n);
            break;
        }
    }
    if (!t.keptOriginals.isEmpty())
        text += QStringLiteral(" The log lists them.");
    return text;
}

// The "Nothing to" message: the files were already there, or another image's sidecar holds
// the name of theirs.
// The originals of a move that stayed in place although their copies were made.
int originalsStayed(const ExportRunTally& t)
{
    // An image that was deleted and left just its sidecar has been moved, so it is taken out:
    // undeletable 3 with one such entry gives 2. An export, which deletes nothing, gives 0.
    const auto onlySidecars = std::count_if(t.keptOriginals.cbegin(), t.keptOriginals.cend(),
                                            [](const ExportKeptOriginal& k) { return k.onlySidecar; });
    return t.isMove ? std::max(0, t.undeletable - int(onlySidecars)) : 0;
}

// A sentence on the files an export left for a sidecar of another image, when others were copied.
QString skippedForSidecarText(const ExportRunTally& t)
{
    // skipped includes the files held back for a sidecar: 5 skipped, 2 of them for a sidecar,
    // means 3 were already there.
    const int present = t.skipped - t.skippedForSidecar;
    const int sidecars = t.skippedForSidecar;
    // Plain skips need no sentence, as the summary already gives their number in brackets.
    if (sidecars == 0)
        return QString();
    const QString reason = sidecars == 1
        ? QStringLiteral("a sidecar of another image has the name of its sidecar there.")
        : QStringLiteral("sidecars of other images have the names of theirs there.");
    if (present == 0)
        return (sidecars == 1 ? QStringLiteral(" 1 file was not copied: ")
                              : QStringLiteral(" %1 files were not copied: ").arg(sidecars))
            + reason;
    return QStringLiteral(" %1 skipped %2 already there; %3 more %4 not copied: ")
               .arg(present)
               .arg(present == 1 ? QStringLiteral("file was") : QStringLiteral("files were"))
               .arg(sidecars)
               .arg(sidecars == 1 ? QStringLiteral("was") : QStringLiteral("were"))
        + reason;
}

// Used when nothing was copied, nothing failed and at least one file was skipped. It has one
// wording for files already there, one for files held back by a sidecar and one for a mix of both.
QString nothingCopiedText(const ExportRunTally& t, const QString& folder)
{
    const int present = t.skipped - t.skippedForSidecar;
    const int sidecars = t.skippedForSidecar;
    const QString sidecarReason = sidecars == 1
        ? QStringLiteral("a sidecar of another image has the name of its sidecar there")
        : QStringLiteral("sidecars of other images have the names of theirs there");
    if (sidecars == 0)
        return (present == 1 ? QStringLiteral("1 file was already in") : QStringLiteral("All %1 files were already in").arg(present))
            + QLatin1Char(' ') + folder;
    if (present == 0)
        return (sidecars == 1 ? QStringLiteral("1 file was not copied to %1: ").arg(folder)
                              : QStringLiteral("None of %1 files were copied to %2: ").arg(sidecars).arg(folder))
            + sidecarReason + QLatin1Char('.');
    return QStringLiteral("%1 file%2 already in %3; %4 more %5 not copied: ")
               .arg(present)
               .arg(present == 1 ? QStringLiteral(" was") : QStringLiteral("s were"), folder)
               .arg(sidecars)
               .arg(sidecars == 1 ? QStringLiteral("was") : QStringLiteral("were"))
        + sidecarReason + QLatin1Char('.');
}

// Sentences on the failed files whose card, drive or destination could no longer be reached.
QString unreachableText(const ExportRunTally& t)
{
    const auto count = [&](ExportFailedBecause because) {
        return int(std::count_if(t.failures.cbegin(), t.failures.cend(),
                                 [because](const ExportFailure& f) { return f.because == because; }));
    };
    // Fits the sentences to a move or an export. Failures with the cause other are not counted
    // here; they appear in the failed count and in the log.
    const QString verb = t.isMove ? QStringLiteral("moved") : QStringLiteral("copied");
    QString text;
    if (const int n = count(ExportFailedBecause::sourceUnreachable))
        text += n == 1 ? QStringLiteral(" 1 file could not be %1: it could no longer be reached (was its card or drive "
                                        "removed?).").arg(verb)
                       : QStringLiteral(" %1 files could not be %2: they could no longer be reached (was their card or "
                                        "drive removed?).").arg(n).arg(verb);
    if (const int n = count(ExportFailedBecause::destinationUnreachable))
        text += (n == 1 ? QStringLiteral(" 1 file could not be %1: ").arg(verb)
                        : QStringLiteral(" %1 files could not be %2: ").arg(n).arg(verb))
            + QStringLiteral("the destination could no longer be reached (was its drive removed?).");
    return text;
}

} // namespace

// Builds the title and message from the tally alone, without touching files or the run. The
// message is one sentence of counts and time, followed by sentences on unreachable files, sidecar
// skips and kept originals where there are any.
ExportSummary ImageStore::makeExportSummary(const ExportRunTally& t)
{
    const QString folder = QStringLiteral("\"%1\"").arg(fileNameOf(t.destination));
    ExportSummary summary;
    summary.id = QUuid::createUuid();
    const QString noun = t.isMove ? QStringLiteral("Move") : QStringLiteral("Export");
    // A run with no copies, failures or skips and no cancel does not come in here and gets the
    // ordinary summary with a count of 0.
    if (t.copied == 0 && t.failures.isEmpty() && !t.cancelled && t.skipped >= 1) {
        summary.title = QStringLiteral("Nothing to ") + noun;
        summary.message = nothingCopiedText(t, folder);
        return summary;
    }
    // A cancel outranks errors in the title; the number of failures still appears in the message.
    if (t.cancelled)
        summary.title = noun + QStringLiteral(" Cancelled");
    else if (!t.failures.isEmpty())
        summary.title = noun + QStringLiteral(" Finished with Errors");
    else
        summary.title = noun + QStringLiteral(" Complete");

    // A move counts as moved only the files whose original is gone; the copies whose original
    // stayed are named apart.
    const int stayed = originalsStayed(t);
    // With 10 copied, 3 undeletable and 1 of those a sidecar only, stayed is 2 and done is 8:
    // "Moved 8 files to ... and copied 2 whose originals stayed".
    const int done = t.copied - stayed;
    QString message;
    // The last arg call fills its two markers in one pass, so a folder name that contains
    // something like "%1" is not taken for a marker.
    if (t.cancelled)
        message = QStringLiteral("%1 of %2 files %3 to %4")
                      .arg(done)
                      .arg(t.sources)
                      .arg(t.isMove ? QStringLiteral("moved") : QStringLiteral("copied"), folder);
    else
        message = QStringLiteral("%1 %2 file%3 to %4")
                      .arg(t.isMove ? QStringLiteral("Moved") : QStringLiteral("Exported"))
                      .arg(done)
                      .arg(done == 1 ? QString() : QStringLiteral("s"), folder);
    if (stayed > 0)
        message += stayed == 1 ? QStringLiteral(" and copied 1 whose original stayed")
                               : QStringLiteral(" and copied %1 whose originals stayed").arg(stayed);
    QStringList parts;
    if (t.skipped >= 1)
        parts << QStringLiteral("%1 skipped").arg(t.skipped);
    if (!t.failures.isEmpty())
        parts << QStringLiteral("%1 failed").arg(t.failures.size());
    if (!parts.isEmpty())
        message += QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
    // Below 0.05 seconds the one-decimal format would print 0.0s.
    message += t.seconds < 0.05 ? QStringLiteral(" instantly") : QString::asprintf(" in %.1fs", t.seconds);
    const QString more = unreachableText(t) + skippedForSidecarText(t) + keptOriginalsText(t);
    // The message carries no full stop by itself. One is added only if sentences follow, and each
    // of those brings its own leading space.
    if (!more.isEmpty())
        message += QLatin1Char('.') + more;
    summary.message = message;
    // Tells whoever shows the summary that the log names no failed file, just originals that
    // stayed after a copy.
    summary.logListsOnlyKeptOriginals = t.failures.isEmpty() && !t.keptOriginals.isEmpty();
    return summary;
}

// Returns the log as text lines and writes nothing. The time is passed in, so the same input gives
// the same lines apart from the system's date format. Each section starts with an empty line and
// is left out when it has no entries.
QStringList ImageStore::exportFailureLogLines(const QList<ExportFailure>& failures, const QStringList& srcs,
                                              const QString& destination, bool isMove, const QDateTime& now,
                                              const QList<ExportKeptOriginal>& keptOriginals)
{
    QStringList lines;
    lines << QStringLiteral("Vantelle %1 — %2")
                 .arg(isMove ? QStringLiteral("move") : QStringLiteral("export"),
                      QLocale::system().toString(now, QLocale::ShortFormat));
    lines << QStringLiteral("Destination: ") + destination;
    lines << QStringLiteral("Requested: %1   Failed: %2").arg(srcs.size()).arg(failures.size());
    // Generic so that it sorts failures and kept originals alike. Results arrive in the order the
    // copies end, and sorting by path makes the log independent of that.
    const auto byPath = [](const auto& a, const auto& b) { return a.src < b.src; };
    if (!failures.isEmpty()) {
        lines << QString();
        lines << QStringLiteral("FAILED FILES");
        QList<ExportFailure> sorted = failures;
        std::stable_sort(sorted.begin(), sorted.end(), byPath);
        for (const ExportFailure& f : sorted) {
            lines << f.src;
            lines << QStringLiteral("    ") + f.reason;
        }
    }
    if (!keptOriginals.isEmpty()) {
        lines << QString();
        lines << QStringLiteral("ORIGINALS NOT DELETED — %1 copied, but still in their original location")
                     .arg(keptOriginals.size());
        QList<ExportKeptOriginal> sorted = keptOriginals;
        std::stable_sort(sorted.begin(), sorted.end(), byPath);
        for (const ExportKeptOriginal& k : sorted) {
            lines << k.src;
            lines << QStringLiteral("    ") + k.reason;
        }
    }

    QMap<QString, QStringList> groups; // lower-case name -> members in source order
    for (const QString& src : srcs)
        groups[fileNameOf(src).toLower()].append(src);
    QList<QStringList> clashes;
    for (const QStringList& members : std::as_const(groups)) {
        // Groups by whole file name. A source that clashed just through its sidecar's name forms
        // no group here; it is listed with the failed files and its reason.
        if (members.size() >= 2)
            clashes.append(members);
    }
    // The map is ordered by lower-case name. This sorts again by the first member's name as
    // written, where upper case comes before lower case.
    std::stable_sort(clashes.begin(), clashes.end(),
                     [](const QStringList& a, const QStringList& b) { return fileNameOf(a.first()) < fileNameOf(b.first()); });
    if (!clashes.isEmpty()) {
        lines << QString();
        lines << QStringLiteral("FILENAME CLASHES — %1 filename(s) used by more than one source; only one of each can "
                                "end up in the destination")
                     .arg(clashes.size());
        for (const QStringList& members : clashes) {
            lines << fileNameOf(members.first());
            for (const QString& m : members)
                lines << QStringLiteral("    ") + m;
        }
    }
    return lines;
}

std::optional<QString> ImageStore::writeExportFailureLog(const QList<ExportFailure>& failures, const QStringList& srcs,
                                                         const QString& destination, bool isMove,
                                                         const QList<ExportKeptOriginal>& keptOriginals)
{
    // The log's time is taken here, when it is written, and not from the start of the run.
    const QStringList lines
        = exportFailureLogLines(failures, srcs, destination, isMove, Clock::shared()->now(), keptOriginals);
    return OperationLog::write(isMove ? QStringLiteral("Move") : QStringLiteral("Export"), lines);
}

// ---- Editor ----

void ImageStore::setEditorHandoff(std::shared_ptr<EditorHandoff> handoff) { handoffSlot() = std::move(handoff); }

// Returns a shared pointer by value, so a caller in the middle of using the handoff keeps it alive
// if another one is set.
std::shared_ptr<EditorHandoff> ImageStore::editorHandoff() { return handoffSlot(); }

// Does nothing when there is no handoff, no editor or no file, so callers need not check first.
// Only an attempt to open that fails raises the flag.
void ImageStore::handOffToEditor(const QStringList& files)
{
    const std::shared_ptr<EditorHandoff> handoff = editorHandoff();
    const std::optional<QString> app = handoff ? handoff->appURL() : std::nullopt;
    if (!app || files.isEmpty())
        return;
    if (!handoff->open(files, *app))
        setLightroomOpenFailed(true);
}

// ---- The request ----

ImageItemList ImageStore::currentSelectionItems() const
{
    // A multiple selection wins over the single selected item. The result follows the order of
    // m_items, and an id with no item there is left out.
    const UuidSet& ids = selectedIDs();
    if (!ids.isEmpty()) {
        ImageItemList picked;
        for (const ImageItemPtr& item : m_items) {
            if (ids.contains(item->id))
                picked.append(item);
        }
        return picked;
    }
    if (ImageItemPtr item = selectedItem())
        return { item };
    return {};
}

// Counts without building the list. It takes the size of the id set as it is, without looking the
// ids up in m_items.
int ImageStore::currentSelectionCount() const
{
    if (!selectedIDs().isEmpty())
        return int(selectedIDs().size());
    return selectedItem() ? 1 : 0;
}

void ImageStore::performExport(const ExportFilter& filter, ExportMode mode, bool isMove)
{
    // Copies and time shifts work on the same files, so a request made during either is refused
    // with a beep.
    if (isCopying() || copyTask || isShiftingTime()) {
        emit beepRequested();
        return;
    }
    setShowExportSheet(false);
    ImageItemList picked;
    if (filter.useSelected) {
        picked = currentSelectionItems();
    } else {
        for (const ImageItemPtr& item : m_items) {
            if (filter.matches(*item))
                picked.append(item);
        }
    }
    // With nothing picked the sheet is closed but no panel opens, and the pending list from before
    // is left as it was.
    if (picked.isEmpty())
        return;
    pendingExportURLs.clear();
    for (const ImageItemPtr& item : picked)
        pendingExportURLs.append(item->url);

    switch (mode) {
    case ExportMode::copyThenLightroom:
        // Remembered through the panel and the questions until finishCopy, which decides there
        // whether to open the copies in the editor.
        pendingLightroomAfterCopy = true;
        showDestinationPanel(int(pendingExportURLs.size()), isMove);
        break;
    case ExportMode::copyOnly:
        pendingLightroomAfterCopy = false;
        showDestinationPanel(int(pendingExportURLs.size()), isMove);
        break;
    case ExportMode::lightroomOnly:
        // Nothing is copied in this mode: the editor gets the originals, and isMove has no effect.
        handOffToEditor(pendingExportURLs);
        break;
    }
}

void ImageStore::showDestinationPanel(int count, bool isMove)
{
    // The callback keeps its own copy of the list, because pendingExportURLs may have changed by
    // the time a folder is chosen.
    const QStringList srcs = pendingExportURLs;
    const FolderPanelOptions options {
        isMove ? QStringLiteral("Move Here") : QStringLiteral("Export Here"),
        QStringLiteral("%1 %2 file(s) to:").arg(isMove ? QStringLiteral("Move") : QStringLiteral("Export")).arg(count),
        true,
    };
    showFolderPanel(options, [this, srcs, isMove](const QString& folder) {
        // A move deletes originals, so it waits for confirmMove; an export goes straight on.
        if (isMove)
            setMoveConfirmPending(MoveConfirmInfo { QUuid::createUuid(), int(srcs.size()), folder, srcs });
        else
            beginCopy(srcs, folder, false);
    });
}

void ImageStore::confirmMove()
{
    const OptionalMoveConfirm pending = moveConfirmPending();
    if (!pending)
        return;
    // Cleared before the work starts, so a second confirmation finds nothing pending and cannot
    // start the move twice. The local copy keeps the file list for the call below.
    setMoveConfirmPending(std::nullopt);
    beginCopy(pending->srcs, pending->destination, true);
}

// Looks at the destination on a worker thread, as the checks read the disk and may compare whole
// sidecars. The second function then gets the result and either reports nothing to do, starts the
// copy or asks about conflicts. It only looks: copyOne makes its own checks again, since the
// folder may change before the copy.
void ImageStore::beginCopy(const QStringList& requested, const QString& to, bool isMove)
{
    BackgroundWork::run(
        ThreadPools::userInitiated(), this,
        [requested, to] {
            DestinationCheck check;
            for (const QString& src : requested) {
                // Sources that already are the destination file drop out here, so they show up
                // neither as conflicts nor in the run's totals.
                if (!ExportManager::isSameFile(src, inFolder(to, fileNameOf(src))))
                    check.srcs.append(src);
            }
            for (const QString& src : std::as_const(check.srcs)) {
                const QString name = fileNameOf(src);
                bool conflict = FileOps::exists(inFolder(to, name));
                // The sidecar is looked at only when the image itself is not there, because an
                // existing image is a conflict already.
                if (!conflict) {
                    const std::optional<QString> sidecar = XMPManager::existingSidecarPath(src);
                    const std::optional<QString> destSidecar
                        = sidecar ? XMPManager::existingSidecarPath(inFolder(to, name)) : std::nullopt;
                    // Example: IMG_1.JPG goes to a folder with IMG_1.NEF and a different
                    // IMG_1.xmp. The conflict is listed as IMG_1.JPG, and IMG_1.xmp goes into
                    // otherImagesSidecars. A sidecar with equal contents is no conflict.
                    conflict = destSidecar && !sameContents(*sidecar, *destSidecar);
                    if (conflict)
                        check.otherImagesSidecars.append(fileNameOf(*destSidecar));
                }
                if (conflict)
                    check.conflicts.append(name);
            }
            return check;
        },
        [this, requested, to, isMove](const DestinationCheck& check) {
            if (check.srcs.isEmpty()) {
                ExportSummary summary;
                summary.id = QUuid::createUuid();
                summary.title = isMove ? QStringLiteral("Nothing to Move") : QStringLiteral("Nothing to Export");
                summary.message = (requested.size() == 1 ? QStringLiteral("This image is") : QStringLiteral("These images are"))
                    + QStringLiteral(" already in \"%1\". Choose a different folder.").arg(fileNameOf(to));
                setCopyFinished(summary);
            } else if (check.conflicts.isEmpty()) {
                startCopy(check.srcs, to, false, 0, isMove);
            } else {
                // Nothing is copied until resolveCopyConflict is called. The question carries all
                // that is needed to go on, including the sources that have no conflict.
                setCopyConflict(CopyConflictInfo { QUuid::createUuid(), check.conflicts, to, check.srcs, isMove,
                                                   check.otherImagesSidecars });
            }
        });
}

void ImageStore::resolveCopyConflict(bool overwrite)
{
    const OptionalCopyConflict conflict = copyConflict();
    if (!conflict)
        return;
    setCopyConflict(std::nullopt);
    // Declining to overwrite does not stop the run: the files without a conflict are still copied,
    // and the conflicting ones are skipped.
    startCopy(conflict->allFiles, conflict->destination, !overwrite, int(conflict->conflictingFilenames.size()),
              conflict->isMove);
}

void ImageStore::cancelCopy()
{
    // Only asks the run to stop. Copies under way finish, no new unit starts, and finishCopy
    // reports when the last result is in.
    if (copyTask)
        copyTask->cancel();
}

// ---- The run ----

struct ImageStore::CopyRun {
    // The state of one run, shared by the callbacks that report to the store. Worker tasks get
    // copies of the values they need and do not touch it.
    QStringList srcs;
    QString dest;
    bool skipExisting = false;
    bool isMove = false;
    // Its token tells the workers to stop. Comparing it with copyTask shows whether this run is
    // still the current one.
    TaskHandle task;
    QList<QList<int>> units; // sources sharing a sidecar run one after the other, in one unit
    QSet<int> clashes;
    // Index of the next unit to start; it only moves forward, so no unit is started twice.
    int cursor = 0;
    // Counts units, not files: a pair of images that share a sidecar is one.
    int inFlight = 0;
    QStringList copied;
    QSet<QString> present; // sources whose file of that name is in the destination afterwards
    QStringList moved; // sources whose file is gone after their move
    int skipped = 0;
    // A part of skipped, not an addition to it.
    int skippedForSidecar = 0;
    QList<ExportFailure> failures;
    // Copies made by a move whose original or sidecar stayed behind.
    int undeletable = 0;
    QList<ExportKeptOriginal> keptOriginals;
    qint64 startMs = 0;
    // Far enough in the past for the first result to be published at once. Half the minimum is
    // used because subtracting the minimum itself from the current time would overflow.
    qint64 lastPublishMs = std::numeric_limits<qint64>::min() / 2;
};

void ImageStore::startCopy(const QStringList& srcs, const QString& dest, bool skipExisting, int knownConflicts, bool isMove)
{
    // A capture-time shift may have started while a dialog was up: it rewrites these files.
    if (isShiftingTime()) {
        emit beepRequested();
        return;
    }
    // The older run is told to stop. Its finishCopy will find another task in copyTask and return
    // without a report.
    if (copyTask)
        copyTask->cancel();
    auto run = std::make_shared<CopyRun>();
    run->srcs = srcs;
    run->dest = dest;
    run->skipExisting = skipExisting;
    run->isMove = isMove;
    run->clashes = nameClashes(srcs);
    QHash<QString, int> unitOfKey;
    for (int i = 0; i < srcs.size(); ++i) {
        // A clashing source gets a unit to itself; the worker fails it without copying anything.
        if (run->clashes.contains(i)) {
            run->units.append(QList<int> { i });
            continue;
        }
        // Sources with one key go into one unit. For A.NEF, B.JPG and A.JPG from one folder the
        // units are {0, 2} and {1}, so the two A files are not moved at the same time while they
        // share a sidecar.
        const QString key = sidecarWriteKey(srcs[i]);
        const auto found = unitOfKey.constFind(key);
        if (found != unitOfKey.constEnd()) {
            run->units[*found].append(i);
        } else {
            // The number of units before the append is the index the new unit will have.
            unitOfKey.insert(key, int(run->units.size()));
            run->units.append(QList<int> { i });
        }
    }
    // Has to be set before performCopy: finishCopy ignores a run whose task is not the current
    // one, and an empty run finishes right there.
    copyTask = run->task;

    setIsCopying(true);
    copyProgress()->setCurrent(0);
    copyProgress()->setSkipTotal(skipExisting ? knownConflicts : 0);
    // With 10 sources and 3 known conflicts to skip, the progress runs to 7. With Overwrite
    // nothing is set aside and it runs to 10.
    copyProgress()->setTotal(int(srcs.size()) - copyProgress()->skipTotal());
    performCopy(run);
}

void ImageStore::performCopy(const std::shared_ptr<CopyRun>& run)
{
    run->startMs = Clock::shared()->monotonicMs();
    // Starts the first few units. After that each arriving result starts one more, which keeps the
    // number in flight at or below kCopiesInFlight.
    for (int i = 0; i < kCopiesInFlight; ++i)
        addOneCopy(run);
    // Without sources no result will ever arrive, so the run has to be ended here.
    if (run->inFlight == 0)
        finishCopy(run);
}

// Hands the next unit to the copy pool, or does nothing when none is left. The members of a unit
// are copied one after the other in a single task, and their results come back together.
void ImageStore::addOneCopy(const std::shared_ptr<CopyRun>& run)
{
    if (run->cursor >= run->units.size())
        return;
    QList<std::pair<int, QString>> members;
    for (int index : run->units[run->cursor])
        members.append({ index, run->srcs[index] });
    ++run->cursor;
    ++run->inFlight;
    const QSet<int> clashes = run->clashes;
    BackgroundWork::run(
        ThreadPools::fileCopies(), this,
        [members, clashes, dest = run->dest, skip = run->skipExisting, move = run->isMove, token = run->task.token()] {
            QList<CopyResult> results;
            for (const auto& [index, src] : members) {
                // Starts as cancelled. A clashing source keeps that outcome if the stop came
                // before its turn, and is not reported as failed.
                CopyResult r { src, CopyOutcome::cancelled(), false, false };
                if (clashes.contains(index) && !token.stop_requested())
                    r.outcome = CopyOutcome::failed(QStringLiteral("name clash in this export"));
                else
                    std::tie(r.outcome, r.deleteFailed) = copyOne(src, dest, skip, move, token);
                // Gone only when this move deleted it: an original that can no longer be reached
                // (its card pulled) may well still be on its card.
                r.sourceGone = move && r.outcome.kind == CopyOutcome::Kind::copied && r.outcome.originalRemoved;
                // A skip does not prove that the image is there: one skipped because of a sidecar
                // may have no file of its name at the destination. Looking on the worker spares
                // finishCopy from reading the disk.
                r.destinationPresent = r.outcome.kind == CopyOutcome::Kind::copied
                    || (r.outcome.kind == CopyOutcome::Kind::skipped && FileOps::exists(inFolder(dest, fileNameOf(src))));
                results.append(r);
            }
            return results;
        },
        [this, run](QList<CopyResult> results) { copyResultsArrived(run, results); });
}

void ImageStore::copyResultsArrived(const std::shared_ptr<CopyRun>& run,
                                    const QList<CopyResult>& results)
{
    // Runs for each finished unit. The next one is started before the results are recorded, so
    // inFlight reaches zero only when no unit is running and no further one was started.
    --run->inFlight;
    if (!run->task.isCancelled())
        addOneCopy(run);
    for (const CopyResult& r : results) {
        const QString& src = r.src;
        const CopyOutcome& outcome = r.outcome;
        if (r.sourceGone)
            run->moved.append(src);
        if (r.destinationPresent)
            run->present.insert(src);
        switch (outcome.kind) {
        case CopyOutcome::Kind::copied:
            run->copied.append(src);
            if (r.deleteFailed) {
                ++run->undeletable;
                // The reason and cause are kept for the log and the summary; originalRemoved tells
                // a sidecar left behind from an image left behind.
                if (outcome.kept != ExportKeptBecause::none)
                    run->keptOriginals.append({ src, outcome.reason, outcome.kept, outcome.originalRemoved });
            }
            break;
        case CopyOutcome::Kind::skipped:
            ++run->skipped;
            if (outcome.sidecarOfAnotherImage)
                ++run->skippedForSidecar;
            break;
        case CopyOutcome::Kind::cancelled:
            // Cancelled files are added to no count. The summary shows them only as the gap
            // between files done and files requested.
            break;
        case CopyOutcome::Kind::failed:
            run->failures.append({ src, outcome.reason, outcome.failedBecause });
            break;
        }
    }
    // A run that has been replaced still gathers its results, but must not write to the progress
    // that now belongs to the newer one.
    const bool current = copyTask && *copyTask == run->task;
    const qint64 now = Clock::shared()->monotonicMs();
    if (current && now - run->lastPublishMs >= kProgressIntervalMs) {
        run->lastPublishMs = now;
        copyProgress()->setCurrent(int(run->copied.size()));
    }
    // True once, after the last unit. After a cancel this comes as soon as the units under way
    // have ended, with later units untouched.
    if (run->inFlight == 0)
        finishCopy(run);
}

// Ends the current run in a fixed order. The copying state is cleared first, then moved items
// leave the list, and the summary is published last, so whoever reacts to it finds the run over
// and the list up to date.
void ImageStore::finishCopy(const std::shared_ptr<CopyRun>& run)
{
    if (!(copyTask && *copyTask == run->task))
        return; // a newer run took over; its own end reports
    ExportRunTally tally;
    tally.isMove = run->isMove;
    tally.destination = run->dest;
    tally.sources = int(run->srcs.size());
    tally.copied = int(run->copied.size());
    tally.skipped = run->skipped;
    tally.failures = run->failures;
    tally.undeletable = run->undeletable;
    tally.skippedForSidecar = run->skippedForSidecar;
    tally.keptOriginals = run->keptOriginals;
    tally.cancelled = run->task.isCancelled();
    tally.seconds = double(Clock::shared()->monotonicMs() - run->startMs) / 1000.0;

    copyProgress()->setCurrent(tally.copied);
    setIsCopying(false);
    setCopyCancelConfirmPending(false);
    copyTask.reset();

    // Also done after a cancel or with failures, since the files moved until then are gone from
    // their old place.
    removeMovedItems(run->moved);

    ExportSummary summary = makeExportSummary(tally);
    // The log is written before the summary is published, as its path is part of it. Skipped files
    // alone produce no log.
    if (!tally.failures.isEmpty() || !tally.keptOriginals.isEmpty())
        summary.failureLogURL
            = writeExportFailureLog(tally.failures, run->srcs, run->dest, run->isMove, tally.keptOriginals);
    setCopyFinished(summary);

    if (tally.cancelled) {
        pendingLightroomAfterCopy = false;
        return;
    }
    const std::shared_ptr<EditorHandoff> handoff = editorHandoff();
    if (!pendingLightroomAfterCopy || !handoff || !handoff->appURL())
        return;
    pendingLightroomAfterCopy = false;
    QStringList files;
    // The editor gets the copies at the destination and not the sources, which a move may have
    // deleted.
    for (const QString& src : std::as_const(run->copied))
        files.append(inFolder(run->dest, fileNameOf(src)));
    // When existing files were skipped, those are opened too, so the editor shows the whole
    // request and not just the new copies.
    if (run->skipExisting) {
        // Known from the copy tasks: the main thread touches no file here.
        for (const QString& src : std::as_const(run->srcs)) {
            const QString existing = inFolder(run->dest, fileNameOf(src));
            // Two sources with one file name lead to the same destination path; the first test
            // keeps it from being listed twice. The second leaves out sources whose file is not
            // there, such as one skipped for a sidecar.
            if (!files.contains(existing) && run->present.contains(src))
                files.append(existing);
        }
    }
    handOffToEditor(files);
}

// Takes moved images out of the list and out of the selection, and picks a new selected item if
// the old one has gone.
void ImageStore::removeMovedItems(const QStringList& movedSources)
{
    if (movedSources.isEmpty())
        return;
    const QSet<QString> moved(movedSources.begin(), movedSources.end());
    const ImageItemPtr selected = selectedItem();
    ImageItemList kept;
    UuidSet ids = selectedIDs();
    for (const ImageItemPtr& item : std::as_const(m_items)) {
        if (moved.contains(item->url))
            ids.remove(item->id);
        else
            kept.append(item);
    }
    // None of the moved files is in the list any more, for instance because another folder was
    // opened meanwhile, so the selection is left alone.
    if (kept.size() == m_items.size())
        return;
    int index = selected ? int(kept.indexOf(selected)) : -1;
    // If the selected item was moved, the same position is used, limited to the new last item.
    // With 5 items, position 4 selected and the last two moved, 3 remain and the index becomes 2.
    if (index < 0)
        index = std::min(m_selectedIndex, int(kept.size()) - 1);
    // Raised around the three setters, which run one after the other and leave items and selection
    // out of step until the last is done. It marks these changes as the program's own.
    isSystemReselecting = true;
    setItems(kept);
    setSelectedIDs(ids);
    // An empty list gives -1 above, which is raised to 0 here.
    setSelectedIndex(std::max(index, 0));
    isSystemReselecting = false;
    // Comes after the setters, so the counts are taken from the shortened list.
    refreshCounts();
}
