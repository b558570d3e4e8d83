#pragma once
// Reads and writes the user's marks (pick, reject, stars, colour label, rotation) as XMP in
// the form Lightroom Classic reads: in the sidecar next to an image, or in the XMP packet of
// a DNG. No XML parser: every read and edit is a PCRE2 search on the bytes, and everything
// outside the edited properties stays byte for byte as another program wrote it.
//
// Threads: all operations may run on any thread. Every read-modify-write of a sidecar or a
// DNG packet holds writeLock() (non-recursive); a mark's write lets it go only while the new
// sidecar's data reaches the disk, and renames it into place only when the sidecar is still
// the one it read (else it reads and edits it anew). Readers take no lock and, since every
// write replaces the sidecar atomically, never see half a file.
#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QSet>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

class OpenedFolder;
namespace TiffDirectories {
class Source;
}

class XMPManager {
public:
    // The marks read from an image's XMP.
    struct SidecarState {
        bool isTagged = false;                // xmpDM:pick reads "1"
        bool isRejected = false;              // xmpDM:pick reads "-1"
        std::optional<int> rating;            // as stored; absent when none
        std::optional<QString> colourLabel;   // as stored (entities decoded); absent when none or empty
        int rotation = 0;                     // user rotation relative to the camera's, clockwise degrees
        std::optional<int> orientation;       // absolute orientation the XMP holds, clockwise degrees
        bool isLegacyRelativeOrientation = false;

        bool operator==(const SidecarState&) const = default;
    };

    // Whether a write put the marks on disk. `ok` is also true when there was nothing to
    // record (no sidecar and no mark) or the packet already held the marks.
    struct WriteResult {
        bool ok = false;
        // When !ok: why, in words a photographer can act on ("its sidecar is read-only"), with
        // no file name or path: the caller names the image.
        QString error;
        // When ok: the marks the image's XMP holds now, as parse() reads them.
        std::optional<SidecarState> marks;
        explicit operator bool() const { return ok; }
        static WriteResult success(std::optional<SidecarState> held = std::nullopt) { return {true, {}, std::move(held)}; }
        static WriteResult failure(QString why) { return {false, std::move(why), std::nullopt}; }
    };
    // The reason of a failed sidecar write from its errno value; sidecarExists tells a sidecar
    // that could not be replaced from one that could not be made.
    static QString failureReason(int error, bool sidecarExists);
    static QString unreachableFolderReason();
    // The reason of a write whose folder could not be flushed to disk.
    static QString unconfirmedWriteReason();
    // Whether two reads of an image's XMP hold the same marks (pick, rating, label, orientation).
    static bool sameMarks(const SidecarState& a, const SidecarState& b);

    using Range = std::pair<qsizetype, qsizetype>; // [start, end) byte offsets

    static QMutex& writeLock();
    // No real sidecar comes near this: a larger one is damaged, neither read nor edited.
    static constexpr qint64 kMaxSidecarBytes = qint64(16) << 20;
    // Lower-case extensions whose marks go into the embedded packet first: {"dng"}.
    static const QSet<QString>& embeddedXMPExtensions();

    // The image's sidecar: the image path with its extension replaced by "xmp". When that file
    // does not exist but one whose extension differs only in case does ("IMG_0001.XMP"), that
    // one is the sidecar. New sidecars are named with ".xmp".
    static QString sidecarPath(const QString& imagePath);
    static std::optional<QString> existingSidecarPath(const QString& imagePath);
    // Whether a file name is that of the temporary a sidecar write leaves when it is killed
    // between linking the new text and renaming it over the sidecar ("a.xmp.AbCdEf").
    static bool isSidecarTemporaryName(const QString& name);

    // The image's marks: from its sidecar, or for a DNG without one from its packet; the
    // empty state when there is none or it cannot be read (past kMaxSidecarBytes too). With `repairing`, misplaced marks
    // are first moved into the description and the sidecar rewritten; that takes writeLock(),
    // so a repairing read must not run while the caller holds it.
    static SidecarState readSidecar(const QString& imagePath, bool repairing);
    // Marks in an XMP text; rotation is always 0 here.
    static SidecarState parse(const QByteArray& xmp);
    // The user's rotation of the image that the marks belong to: the orientation they hold
    // relative to the camera's orientation of the file (which may be read), 0 without one.
    static int rotationFor(const SidecarState& state, const QString& imagePath);

    // Absent label/rating/rotation leave what is stored; an empty label removes it. Tag and
    // reject are always applied. Takes writeLock(). With `opened`, an image inside that folder
    // is written only while its own folder is still the one the load listed (else the write
    // fails with unreachableFolderReason() and nothing is written). Answers once the sidecar's
    // folder is flushed to disk; while the calling thread defers its folder syncs
    // (AtomicFile::DeferredFolderSyncs), once the sidecar is in place, the flush left to the caller.
    static WriteResult write(bool isTagged, bool isRejected, const std::optional<QString>& colourLabel,
                             std::optional<int> rating, std::optional<int> rotation, const QString& imagePath,
                             const OpenedFolder* opened = nullptr);
    // Rewrites the capture dates of an existing sidecar; true when there is none or it was
    // written, false when it could not be read or written. Takes writeLock().
    static bool writeDateShift(const QDateTime& newDate, const QString& imagePath);
    // The same with the value text given ("yyyy-MM-ddTHH:mm:ss", a wall-clock reading).
    static bool writeDateShiftValue(const QByteArray& value, const QString& imagePath);
    // The capture date an image's sidecar holds, as writeDateShiftValue leaves it (the value
    // of exif:DateTimeOriginal, attribute or element), without taking writeLock().
    struct SidecarDate {
        enum class Status { noSidecar, unreadable, read };
        Status status = Status::noSidecar;
        std::optional<QByteArray> value; // with read: the value as stored, absent when none
        bool operator==(const SidecarDate&) const = default;
    };
    static SidecarDate readSidecarDate(const QString& imagePath);

    // One in-place edit of a file: the bytes at offset, and the bytes they replace.
    struct BytePatch {
        qint64 offset = 0;
        QByteArray bytes;
        QByteArray original;
    };
    // The capture dates of an image's own XMP packet (exif:DateTimeOriginal,
    // exif:DateTimeDigitized, xmp:CreateDate) moved by whole seconds of wall-clock time, each
    // at its own length with its zone suffix and fraction kept. Empty when the file has no
    // packet or the packet holds none of them; nullopt when one cannot be moved in place. The
    // caller holds writeLock() from this read until the patches are written, so that a mark
    // written into the same packet is never lost.
    static std::optional<std::vector<BytePatch>> embeddedDateShift(const QString& imagePath, qint64 seconds);
    // The same on the packet text: value ranges and their new text.
    static std::optional<std::vector<std::pair<Range, QByteArray>>> shiftPacketDates(const QByteArray& packet,
                                                                                      qint64 seconds);
    // An XMP date ("YYYY-MM-DDThh:mm[:ss[.s]][zone]") moved by whole seconds of wall-clock time at
    // the same length; nullopt when it has no time of day, cannot carry the shift or is not a date.
    static std::optional<QByteArray> shiftedXMPDate(const QByteArray& value, qint64 seconds);

    static bool mayHaveMisplacedMarks(const QByteArray& xmp);
    static std::optional<QByteArray> repairMisplacedMarks(const QByteArray& xmp);
    static std::vector<Range> descriptionStartTags(const QByteArray& xmp, int limit);

    // Writes the marks into a DNG's own XMP packet in place (file size and every byte outside
    // the packet kept). ok only when the packet now holds the marks. The caller holds writeLock().
    static WriteResult writeEmbedded(bool isTagged, bool isRejected, const std::optional<QString>& colourLabel,
                                     std::optional<int> rating, std::optional<int> rotation, const QString& imagePath);

    // EXIF orientation code of clockwise degrees: 270 -> 8, 180 -> 3, 90 -> 6, else 1.
    static int orientationCode(int degrees);
    // Degrees of a code: 3 -> 180, 6 -> 90, 8 -> 270, else 0.
    static int degreesOfCode(int code);

private:
    friend struct XMPManagerTesting;

    struct Namespace {
        QByteArray prefix;
        QByteArray uri;
    };
    struct EmbeddedPacket {
        qint64 start = 0;
        qint64 end = 0;
        QByteArray text;
    };

    // write() up to the flush of the sidecar's folder, which it leaves to the caller.
    static WriteResult writeUnsynced(bool isTagged, bool isRejected, const std::optional<QString>& colourLabel,
                                     std::optional<int> rating, std::optional<int> rotation, const QString& imagePath,
                                     const OpenedFolder* opened);
    // One turn of writeUnsynced() under writeLock(); with letGo the lock is let go while the new
    // sidecar's data is synced, and nullopt means the sidecar changed meanwhile (read it anew).
    static std::optional<WriteResult> writeLocked(bool isTagged, bool isRejected, const std::optional<QString>& colourLabel,
                                                  std::optional<int> rating, std::optional<int> rotation,
                                                  const QString& imagePath, const OpenedFolder* opened, bool letGo);
    static std::optional<QByteArray> repairSidecar(const QString& sidecar);
    static QByteArray editHead(QByteArray head, bool isTagged, bool isRejected, const std::optional<QString>& colourLabel,
                               std::optional<int> rating, std::optional<int> orientationDegrees, bool addOrientationIfMissing);
    static QByteArray setPickFlag(const QByteArray& text, bool tagged, bool rejected);
    static QByteArray setRating(const QByteArray& text, int rating);
    static QByteArray setLabel(const QByteArray& text, const QString& label);
    static QByteArray setOrientation(const QByteArray& text, int degrees, bool addIfMissing);
    static QByteArray makeMinimalXMP(bool tagged, bool rejected, const QString& colourLabel, int rating,
                                     std::optional<int> orientationDegrees);
    static QByteArray setDateField(const QByteArray& text, const QByteArray& name, const QByteArray& value,
                                   const Namespace& ns);
    static QByteArray injectAttribute(const QByteArray& text, const QByteArray& attr, const Namespace& ns);
    static std::optional<qsizetype> attributeInsertionIndex(const QByteArray& text);
    static std::optional<qsizetype> firstIndex(const QByteArray& needle, const QByteArray& text, qsizetype from);

    // The value of the XMP packet tag (0x02BC) of a TIFF-based file's first IFD, which holds the
    // file's own packet, and where it lies. Absent when the file is no TIFF, has no such tag, or
    // the value is empty or larger than 2 MiB; Failed when the file could not be opened or read.
    // Reads the header, IFD0's entries and the value, nothing else: a packet elsewhere (an
    // auxiliary image's, in a sub-IFD) is not the file's.
    struct PacketValue {
        enum { Found, Absent, Failed } state = Absent;
        qint64 offset = 0;
        QByteArray bytes;
    };
    static PacketValue packetValue(const QString& path);
    static PacketValue packetValue(TiffDirectories::Source& source);
    // A DNG's own packet: in the value of IFD0's XMP tag, wherever it lies in the file.
    static std::optional<EmbeddedPacket> readEmbeddedPacket(const QString& path);
    // The packet in `bytes` (the first "<?xpacket begin" up to the "<?xpacket end" after it, UTF-8
    // text), its offsets counted from baseOffset.
    static std::optional<EmbeddedPacket> locatePacket(const QByteArray& bytes, qint64 baseOffset = 0);
    // The rebuilt packet text; nullopt when the packet cannot take the marks (no "</rdf:RDF>").
    static std::optional<QByteArray> rebuild(const QByteArray& packet, bool tagged, bool rejected,
                                             std::optional<int> rating, const std::optional<QString>& label,
                                             std::optional<int> orientationCode);
    static std::optional<QByteArray> pad(const QByteArray& text, qsizetype byteCount);
    static QByteArray trimmingTrailingWhitespace(const QByteArray& text);

    // Whether the text reads back as the marks meant: the pick state, and the label, rating
    // and orientation (degrees) where given.
    static bool holdsMarks(const QByteArray& xmp, bool tagged, bool rejected, const std::optional<QString>& label,
                           std::optional<int> rating, std::optional<int> orientationDegrees);
    static bool isValidUtf8(const QByteArray& bytes);
    static QByteArray escapeXml(const QString& text);
    static QString decodeXml(const QByteArray& text);
};
