/*
 * Reads and writes an image's marks (pick, rating, colour label, orientation) and capture dates as
 * XMP, held in a sidecar beside the image or in the packet inside a DNG. The text is edited as
 * bytes with regular expressions, so what no pattern touches stays as it was. Reading finds the
 * source, parses it and derives the user rotation from the stored orientation and the camera's.
 * Writing runs under one shared lock: edit the text, parse the result to check that the marks read
 * back, then replace the sidecar or overwrite the packet in place at its exact length. A DNG's
 * packet counts only while no sidecar exists.
 */
#include "files/XMPManager.h"

#include "files/ByteRegex.h"
#include "files/EmbeddedOrientation.h"
#include "files/OpenedFolder.h"
#include "platform/AtomicFile.h"
#include "platform/FileTree.h"
#include "platform/TiffDirectories.h"
#include "platform/UniqueFd.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Namespace URIs of the prefixes used here.
constexpr char nsXmp[] = "http://ns.adobe.com/xap/1.0/";
constexpr char nsXmpDM[] = "http://ns.adobe.com/xmp/1.0/DynamicMedia/";
constexpr char nsTiff[] = "http://ns.adobe.com/tiff/1.0/";
constexpr char nsExif[] = "http://ns.adobe.com/exif/1.0/";
constexpr char nsPhotoshop[] = "http://ns.adobe.com/photoshop/1.0/";
constexpr char nsRdf[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr char nsMeta[] = "adobe:ns:meta/";

// A sidecar carrying this marker stores its orientation relative to the camera's; with any other
// it is absolute. The closing quote belongs to the searched text, so the current marker, which
// goes on with a version, does not match it.
constexpr char toolkitLegacy[] = "x:xmptk=\"Vantelle\"";
constexpr char toolkitCurrent[] = "x:xmptk=\"Vantelle 1.3.4\"";
constexpr char metaEnd[] = "</x:xmpmeta>";

// The line end a text already uses (CRLF when its first line ends so), and the indent of an
// added attribute line in it.
QByteArray lineEndOf(const QByteArray& text)
{
    // Without a line feed (-1), or with one as the very first byte (0), there is no byte before it
    // to look at, and the plain line feed is used.
    const qsizetype nl = text.indexOf('\n');
    return nl > 0 && text[nl - 1] == '\r' ? QByteArray("\r\n") : QByteArray("\n");
}

QByteArray attrIndentFor(const QByteArray& text)
{
    // The 14 spaces are the same as indent14 in makeMinimalXMP, so an attribute added later lines
    // up with those written when the sidecar was made.
    return lineEndOf(text) + QByteArray(14, ' ');
}

// Attribute values in either quote character, as XML allows.
#define VT_QUOTED R"re((?:"[^"]*"|'[^']*'))re"

// The fixed patterns, compiled once. The XMP Basic namespace is matched under its usual
// prefix "xmp" and under "xap", the prefix older Adobe software binds to the same namespace;
// replacements keep the prefix they found.
struct Patterns {
    // Each quote style has its own capture group, so one of the two stays unset on a match;
    // valueOf picks the one that took part. The optional minus is needed for the reject value
    // "-1".
    ByteRegex pick{R"re(xmpDM:pick\s*=\s*(?:"(-?\d+)"|'(-?\d+)'))re"};
    ByteRegex pickElem{R"re(<xmpDM:pick>\s*(-?\d+)\s*</xmpDM:pick>)re"};
    // A rating is an XMP Real: an integral decimal ("5.0") is that whole number.
    ByteRegex ratingAttr{R"re((?:xmp|xap):Rating\s*=\s*(?:"(\d+)(?:\.0*)?"|'(\d+)(?:\.0*)?'))re"};
    // The digits take no sign, so another program's "-1" does not match and the rating stays unset
    // instead of becoming a number.
    ByteRegex ratingElem{R"re(<(?:xmp|xap):Rating>\s*(\d+)(?:\.0*)?\s*</(?:xmp|xap):Rating>)re"};
    ByteRegex labelAttr{R"re((?:xmp|xap):Label\s*=\s*(?:"([^"]*)"|'([^']*)'))re"};
    ByteRegex labelElem{R"re(<(?:xmp|xap):Label>([^<]*)</(?:xmp|xap):Label>)re"};
    ByteRegex orientationAttr{R"re(tiff:Orientation\s*=\s*(?:"(\d+)"|'(\d+)'))re"};
    ByteRegex orientationElem{R"re(<tiff:Orientation>\s*(\d+)\s*</tiff:Orientation>)re"};
    // The removal patterns also take the whitespace in front, so that deleting an attribute
    // standing on its own line leaves no blank line behind.
    ByteRegex removeGoodAttr{R"re(\s*xmpDM:good\s*=\s*(?:"[^"]*"|'[^']*'))re"};
    ByteRegex removePickAttr{R"re(\s*xmpDM:pick\s*=\s*(?:"[^"]*"|'[^']*'))re"};
    ByteRegex removeGoodElem{R"re(\s*<xmpDM:good>[^<]*</xmpDM:good>)re"};
    ByteRegex removePickElem{R"re(\s*<xmpDM:pick>[^<]*</xmpDM:pick>)re"};
    ByteRegex removeLegacyPick{R"re(\s*lr:pick[A-Za-z]*\s*=\s*(?:"[^"]*"|'[^']*'))re"};
    ByteRegex removeLabelAttr{R"re(\s*(?:xmp|xap):Label\s*=\s*(?:"[^"]*"|'[^']*'))re"};
    ByteRegex removeLabelElem{R"re(\s*<(?:xmp|xap):Label>[^<]*</(?:xmp|xap):Label>)re"};
    ByteRegex removeRatingAttr{R"re(\s*xmp:Rating\s*=\s*(?:"[^"]*"|'[^']*'))re"};
    ByteRegex removeOrientationAttr{R"re(\s*tiff:Orientation\s*=\s*(?:"[^"]*"|'[^']*'))re"};
    ByteRegex replaceLabelAttr{R"re((xmp|xap):Label\s*=\s*(?:"[^"]*"|'[^']*'))re"};
    ByteRegex replaceLabelElem{R"re(<(xmp|xap):Label>[^<]*</(?:xmp|xap):Label>)re"};
    ByteRegex replaceRatingAttr{R"re((xmp|xap):Rating\s*=\s*(?:"\d+(?:\.0*)?"|'\d+(?:\.0*)?'))re"};
    ByteRegex replaceRatingAttrAnyValue{R"re((xmp|xap):Rating\s*=\s*(?:"[^"]*"|'[^']*'))re"};
    ByteRegex replaceRatingElem{R"re(<(xmp|xap):Rating>\s*\d+(?:\.0*)?\s*</(?:xmp|xap):Rating>)re"};
    ByteRegex replaceRatingElemAnyValue{R"re(<(xmp|xap):Rating>[^<]*</(?:xmp|xap):Rating>)re"};
    ByteRegex replaceOrientationAttr{R"re(tiff:Orientation\s*=\s*(?:"[^"]*"|'[^']*'))re"};
    ByteRegex replaceOrientationElem{R"re(<tiff:Orientation>[^<]*</tiff:Orientation>)re"};
};

const Patterns& patterns()
{
    // Built on the first call and kept until the program ends. markAttributes stores pointers into
    // this object, so it must not become a temporary or be rebuilt.
    static const Patterns p;
    return p;
}

// One mark that repairMisplacedMarks can move: the pattern that finds it, the name that tells
// whether a tag already holds it, and the prefix and URI to declare where it is moved to.
struct MarkAttribute {
    const ByteRegex* removal;
    QByteArray name;
    QByteArray prefix;
    QByteArray uri;
};

// The position of an entry serves as its identity during a repair (Misplaced::entry and nameHeld
// index this table), so the table must stay unchanged once built.
const std::vector<MarkAttribute>& markAttributes()
{
    static const std::vector<MarkAttribute> table = [] {
        const Patterns& p = patterns();
        return std::vector<MarkAttribute>{
            {&p.removeGoodAttr, "xmpDM:good", "xmpDM", nsXmpDM},
            {&p.removePickAttr, "xmpDM:pick", "xmpDM", nsXmpDM},
            {&p.removeRatingAttr, "xmp:Rating", "xmp", nsXmp},
            {&p.removeLabelAttr, "xmp:Label", "xmp", nsXmp},
            {&p.removeOrientationAttr, "tiff:Orientation", "tiff", nsTiff},
        };
    }();
    return table;
}

std::optional<int> toInt(const QByteArray& digits)
{
    // Digits too large for an int fail here instead of wrapping: a rating of "99999999999" becomes
    // nullopt, and parse treats it as not stored.
    bool ok = false;
    const int v = digits.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

// The first capture group that took part in the match.
QByteArray valueOf(const ByteRegex::Match& m, const QByteArray& text)
{
    // Group 0 is the whole match, so the search starts at 1. A group that took no part has a start
    // of -1, while an empty value such as Label="" has a valid start and is returned as empty
    // text.
    for (size_t g = 1; g < m.groups.size(); ++g)
        if (m.groups[g].first >= 0)
            return m.captured(text, g);
    return {};
}

QByteArray attribute(const QByteArray& name, const QByteArray& value)
{
    return name + "=\"" + value + '"';
}

// Splits a sidecar at the first "</x:xmpmeta>": only the head is edited.
std::pair<QByteArray, QByteArray> splitAtMetaEnd(const QByteArray& text)
{
    // The tail begins with the closing tag itself and the two parts joined give back the input, so
    // a caller that writes head + tail keeps everything behind the tag byte for byte. Without the
    // tag the whole text is the head.
    const qsizetype i = text.indexOf(metaEnd);
    if (i < 0)
        return {text, {}};
    return {text.left(i), text.mid(i)};
}

QString baseNameOfImage(const QString& imagePath, QString* folder)
{
    const QFileInfo fi(imagePath);
    *folder = fi.path();
    // The last dot counts: "a.b.nef" gives "a.b". A name whose only dot comes first, such as
    // ".nef", is kept whole, as it would otherwise become empty. Images that differ in extension
    // alone, such as "x.nef" and "x.jpg", get the same base and so share one sidecar.
    const QString name = fi.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

bool isFile(const QString& path)
{
    return QFileInfo(path).isFile();
}

QString fileNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

// The whole file; nullopt for a file larger than any real sidecar, which is not read at all.
std::optional<QByteArray> readFile(const QString& path, QString* error = nullptr)
{
    QByteArray data;
    const FileTree::ReadStatus status = FileTree::readBoundedFile(path, data, XMPManager::kMaxSidecarBytes);
    if (status == FileTree::ReadStatus::TooLarge) {
        if (error)
            *error = QStringLiteral("its sidecar was left untouched: it is larger than %1 MiB, far beyond any real sidecar")
                         .arg(XMPManager::kMaxSidecarBytes >> 20);
        return std::nullopt;
    }
    if (status != FileTree::ReadStatus::Ok) {
        // Copied before anything else runs, because building the message strings below may change
        // errno.
        const int cause = errno;
        if (error) {
            if (cause == EINVAL)
                *error = QStringLiteral("something that is not a sidecar has its sidecar's name");
            else if (cause == EACCES || cause == EPERM)
                *error = QStringLiteral("its sidecar may not be read");
            else
                *error = XMPManager::failureReason(cause, true);
        }
        return std::nullopt;
    }
    return data;
}

// Whether something other than a regular file (a FIFO, a folder, a dangling link) holds the
// name; a new sidecar must not replace it.
bool nameTaken(const QString& path)
{
    // lstat looks at the link itself, so a link whose target is gone still counts as taken,
    // whereas isFile follows links and finds no file there. The two together tell a free name from
    // one held by something that is no sidecar.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

QMutex& XMPManager::writeLock()
{
    // One lock for the whole process, whatever the folder. It is not recursive: a thread that
    // holds it must not call write, repairSidecar or writeDateShiftValue, nor readSidecar with
    // repairing set, as these may take it themselves and would wait for ever.
    static QMutex lock;
    return lock;
}

const QSet<QString>& XMPManager::embeddedXMPExtensions()
{
    // Extensions are listed in lower case; callers lower the image's suffix before they look it
    // up.
    static const QSet<QString> set{QStringLiteral("dng")};
    return set;
}

int XMPManager::orientationCode(int degrees)
{
    // The double modulo brings negative angles into 0 to 359 first: -90 % 360 is -90, plus 360 is
    // 270, which gives code 8. Likewise 450 becomes 90 and code 6. An angle that is no quarter
    // turn falls to code 1, upright.
    switch (((degrees % 360) + 360) % 360) {
    case 270: return 8;
    case 180: return 3;
    case 90: return 6;
    default: return 1;
    }
}

int XMPManager::degreesOfCode(int code)
{
    return EmbeddedOrientation::degreesOfCode(code);
}

// ---- sidecar location ----

std::optional<QString> XMPManager::existingSidecarPath(const QString& imagePath)
{
    QString folder;
    const QString base = baseNameOfImage(imagePath, &folder);
    const QString stem = folder + QLatin1Char('/') + base + QLatin1Char('.');
    // The usual lower-case name is tried first, so an ordinary sidecar costs a single file check.
    // It also wins when a folder holds several spellings.
    if (isFile(stem + QLatin1String("xmp")))
        return stem + QLatin1String("xmp");
    // Another case of the extension, "XMP" first.
    static const QStringList variants = [] {
        QStringList v{QStringLiteral("XMP")};
        // Each bit raises one letter to upper case. 0 would be "xmp" and 7 "XMP", both tried
        // already, so 1 to 6 give the six mixed spellings; 5 (bits 0 and 2) gives "XmP".
        for (int bits = 1; bits < 7; ++bits) {
            QString e = QStringLiteral("xmp");
            for (int i = 0; i < 3; ++i)
                if (bits & (1 << i))
                    e[i] = e[i].toUpper();
            v << e;
        }
        return v;
    }();
    for (const QString& ext : variants)
        if (isFile(stem + ext))
            return stem + ext;
    return std::nullopt;
}

bool XMPManager::isSidecarTemporaryName(const QString& name)
{
    // The name must be a temporary of AtomicFile and the file it stands for must end in ".xmp" in
    // any case. More than 4 characters are asked for, so a target named just ".xmp" does not
    // count.
    QString target;
    return AtomicFile::isTemporaryName(name, &target) && target.size() > 4
        && target.endsWith(QLatin1String(".xmp"), Qt::CaseInsensitive);
}

QString XMPManager::sidecarPath(const QString& imagePath)
{
    // An existing sidecar is reused under the spelling it has. Otherwise an image with "x.XMP"
    // would get a second sidecar "x.xmp" on a file system that tells the cases apart.
    if (auto existing = existingSidecarPath(imagePath))
        return *existing;
    QString folder;
    const QString base = baseNameOfImage(imagePath, &folder);
    return folder + QLatin1Char('/') + base + QLatin1String(".xmp");
}

// ---- text helpers ----

bool XMPManager::isValidUtf8(const QByteArray& bytes)
{
    // Stateless makes a multi-byte sequence cut off at the end an error; a decoder with state
    // would hold it back and wait for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens in this conversion to QString, so the string has to be made before
    // hasError can say anything, even though its content is not used.
    const QString s = decoder(bytes);
    (void)s;
    return !decoder.hasError();
}

QByteArray XMPManager::escapeXml(const QString& text)
{
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size());
    // Going byte by byte works on UTF-8 because the four characters are ASCII and the bytes of
    // longer sequences are all 0x80 or above. The apostrophe needs no escape, as the writers here
    // put attribute values in double quotes.
    for (char c : utf8) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

QString XMPManager::decodeXml(const QByteArray& text)
{
    if (!text.contains('&'))
        return QString::fromUtf8(text);
    // One pass: each reference is decoded once (so "&amp;lt;" reads "&lt;"); a reference that
    // is unknown or names no character stays as written.
    static const std::pair<QByteArrayView, char> named[] = {
        {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"amp", '&'}};
    QByteArray out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype amp = text.indexOf('&', i);
        if (amp < 0) {
            out.append(QByteArrayView(text).sliced(i));
            break;
        }
        out.append(QByteArrayView(text).sliced(i, amp - i));
        i = amp + 1;
        // The longest reference kept is "&#x10FFFF;" or a decimal of 7 digits; a longer run
        // before ';' is no reference.
        qsizetype semi = -1;
        for (qsizetype j = i; j < n && j < i + 12; ++j) {
            if (text[j] == ';') {
                semi = j;
                break;
            }
        }
        // No reference here: the ampersand is copied as it is and the scan goes on right behind
        // it, so a real reference inside the following characters is still found.
        if (semi < 0) {
            out.append('&');
            continue;
        }
        const QByteArrayView ref = QByteArrayView(text).sliced(i, semi - i);
        QByteArray replacement;
        if (ref.size() > 1 && ref[0] == '#') {
            const bool hex = ref[1] == 'x';
            const QByteArrayView digits = ref.sliced(hex ? 2 : 1);
            // Checked digit by digit because toUInt alone is more lenient and would, for one, skip
            // surrounding whitespace. An empty digit run, as in "&#;" or "&#x;", fails here too.
            const bool allDigits = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [hex](char c) {
                return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
            });
            bool ok = false;
            const uint code = allDigits ? digits.toByteArray().toUInt(&ok, hex ? 16 : 10) : 0;
            // Zero, the surrogates D800 to DFFF and values above 10FFFF name no character and stay
            // as written. "&#233;" passes: code 233 is encoded to the two UTF-8 bytes C3 A9.
            if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                const char32_t c = char32_t(code);
                replacement = QString::fromUcs4(&c, 1).toUtf8();
            }
        } else {
            for (const auto& [name, c] : named)
                if (ref == name)
                    replacement = QByteArray(1, c);
        }
        if (replacement.isEmpty()) {
            out.append('&');
            continue;
        }
        out.append(replacement);
        i = semi + 1;
    }
    return QString::fromUtf8(out);
}

std::optional<qsizetype> XMPManager::firstIndex(const QByteArray& needle, const QByteArray& text, qsizetype from)
{
    const qsizetype i = text.indexOf(needle, from);
    if (i < 0)
        return std::nullopt;
    return i;
}

// Finds the start tags of the descriptions in document order, each as the position of '<' and the
// position one past its '>'. A negative limit returns them all. For <rdf:Description a=">"> the
// range is 0 to 23, since the '>' at 20 stands in quotes.
std::vector<XMPManager::Range> XMPManager::descriptionStartTags(const QByteArray& xmp, int limit)
{
    static const QByteArray open("<rdf:Description");
    std::vector<Range> tags;
    qsizetype from = 0;
    while (limit < 0 || int(tags.size()) < limit) {
        const auto hit = firstIndex(open, xmp, from);
        if (!hit)
            break;
        const qsizetype after = *hit + open.size();
        if (after < xmp.size()) {
            const char c = xmp[after];
            // The name must end here; an element whose longer name merely begins the same way is
            // skipped, and the search goes on behind the matched part.
            if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>')) {
                from = after;
                continue;
            }
        } else {
            break;
        }
        char quote = 0;
        qsizetype end = -1;
        for (qsizetype i = after; i < xmp.size(); ++i) {
            const char c = xmp[i];
            // Inside quotes only the same quote character ends the value, so a '>' or the other
            // quote in a label does not end the tag early.
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                end = i + 1;
                break;
            }
        }
        // A tag that is never closed ends the search. The tags found before it are still returned.
        if (end < 0)
            break;
        tags.emplace_back(*hit, end);
        from = end;
    }
    return tags;
}

std::optional<qsizetype> XMPManager::attributeInsertionIndex(const QByteArray& text)
{
    const auto tags = descriptionStartTags(text, 1);
    if (tags.empty())
        return std::nullopt;
    const qsizetype end = tags.front().second; // one past '>'
    // A self-closing tag takes the new attribute before its slash. "<rdf:Description/>" ends at 18
    // and has '/' at 16, so the result is 16; "<rdf:Description>" ends at 17 and gives 16 as well,
    // the position of '>'.
    if (end >= 2 && text[end - 2] == '/')
        return end - 2;
    return end - 1;
}

QByteArray XMPManager::injectAttribute(const QByteArray& text, const QByteArray& attr, const Namespace& ns)
{
    // Without a description the text comes back unchanged and no error is raised. The writers
    // notice this afterwards, when holdsMarks does not find the marks.
    const auto at = attributeInsertionIndex(text);
    if (!at)
        return text;
    // The prefix is declared on the receiving element itself: a declaration further out may
    // bind it to another namespace. An element that binds it to another namespace itself
    // cannot take a second declaration.
    const Range tag = descriptionStartTags(text, 1).front();
    const QByteArray startTag = text.mid(tag.first, tag.second - tag.first);
    // Searched in the start tag alone, with whitespace before '=' allowed. A second declaration of
    // the same prefix on one element would make the XML invalid.
    const ByteRegex declared("xmlns:" + ByteRegex::escape(ns.prefix) + R"re(\s*=)re");
    const QByteArray indent = attrIndentFor(text);
    QByteArray insertion;
    if (!declared.contains(startTag))
        insertion += indent + attribute("xmlns:" + ns.prefix, ns.uri);
    insertion += indent + attr;
    QByteArray out = text;
    out.insert(*at, insertion);
    return out;
}

// ---- parsing ----

XMPManager::SidecarState XMPManager::parse(const QByteArray& xmp)
{
    // The patterns run over the whole text and the first match of a form counts, whichever element
    // holds it. The attribute form is tried before the element form for every field. rotation is
    // not set here, as it needs the image; readSidecar adds it.
    const Patterns& p = patterns();
    SidecarState s;
    auto pick = p.pick.match(xmp);
    if (!pick)
        pick = p.pickElem.match(xmp);
    if (pick) {
        const QByteArray v = valueOf(*pick, xmp);
        // "1" is picked and "-1" rejected; another number, "0" for example, leaves both false, so
        // the two flags cannot both be set by parsing.
        s.isTagged = v == "1";
        s.isRejected = v == "-1";
    }
    if (auto m = p.ratingAttr.match(xmp))
        s.rating = toInt(valueOf(*m, xmp));
    if (!s.rating)
        if (auto m = p.ratingElem.match(xmp))
            s.rating = toInt(valueOf(*m, xmp));
    // An attribute that is present but empty means no label, and the element form is then not
    // consulted. That differs from the rating, where an attribute that yields no number falls back
    // to the element.
    if (auto m = p.labelAttr.match(xmp)) {
        const QString label = decodeXml(valueOf(*m, xmp));
        if (!label.isEmpty())
            s.colourLabel = label;
    } else if (auto e = p.labelElem.match(xmp)) {
        // Trimmed twice: first the layout whitespace around the element's text, then whitespace
        // that appears only once references such as "&#10;" are decoded.
        const QString label = decodeXml(e->captured(xmp, 1).trimmed()).trimmed();
        if (!label.isEmpty())
            s.colourLabel = label;
    }
    // The attribute form, else the element form that tools such as exiftool write.
    auto orientation = p.orientationAttr.match(xmp);
    if (!orientation)
        orientation = p.orientationElem.match(xmp);
    if (orientation) {
        if (auto code = toInt(valueOf(*orientation, xmp))) {
            s.orientation = degreesOfCode(*code);
            s.isLegacyRelativeOrientation = xmp.contains(toolkitLegacy);
        }
    }
    return s;
}

XMPManager::SidecarState XMPManager::readSidecar(const QString& imagePath, bool repairing)
{
    // An existing sidecar is the only source, for a DNG as well; its packet is read when there is
    // none. A sidecar that cannot be read or is not UTF-8 gives an empty state, with no fallback
    // to the packet.
    SidecarState state;
    const auto sidecar = existingSidecarPath(imagePath);
    bool parsed = false;
    if (!sidecar && embeddedXMPExtensions().contains(QFileInfo(imagePath).suffix().toLower())) {
        if (auto packet = readEmbeddedPacket(imagePath)) {
            state = parse(packet->text);
            parsed = true;
        }
    }
    if (!parsed) {
        if (!sidecar)
            return {};
        auto text = readFile(*sidecar);
        if (!text || !isValidUtf8(*text))
            return {};
        // The cheap test comes first so that ordinary sidecars need neither the write lock nor a
        // second read. If the repair does nothing or fails, the text read above is parsed as it
        // stands.
        if (repairing && mayHaveMisplacedMarks(*text))
            if (auto repaired = repairSidecar(*sidecar))
                text = repaired;
        state = parse(*text);
    }
    state.rotation = rotationFor(state, imagePath);
    return state;
}

// Turns the stored orientation into the turn the user made. A legacy value is that turn already.
// An absolute value has the camera's angle taken off: stored 0 with a camera at 90 gives -90,
// normalised to 270. Without a stored orientation the image counts as not turned.
int XMPManager::rotationFor(const SidecarState& state, const QString& imagePath)
{
    if (!state.orientation)
        return 0;
    if (state.isLegacyRelativeOrientation)
        return *state.orientation;
    return (((*state.orientation - EmbeddedOrientation::degrees(imagePath)) % 360) + 360) % 360;
}

// ---- editing ----

QByteArray XMPManager::setPickFlag(const QByteArray& text, bool tagged, bool rejected)
{
    const Patterns& p = patterns();
    // Every stored form of the pick is removed before a new one goes in, so no attribute can
    // appear twice and clearing the mark needs no step of its own: with both flags false the
    // stripped text is the result.
    QByteArray out = p.removeLegacyPick.removeAll(p.removePickAttr.removeAll(p.removeGoodAttr.removeAll(text)));
    // The element forms other RDF writers use go too: the attribute written below is the one pick.
    out = p.removePickElem.removeAll(p.removeGoodElem.removeAll(out));
    const Namespace ns{"xmpDM", nsXmpDM};
    // Both attributes go in with one call, on two lines, so their shared namespace is declared
    // once at most. When both flags are set, tagged wins; holdsMarks expects the same.
    if (tagged)
        out = injectAttribute(out, QByteArray("xmpDM:good=\"true\"") + attrIndentFor(out) + "xmpDM:pick=\"1\"", ns);
    else if (rejected)
        out = injectAttribute(out, "xmpDM:pick=\"-1\"", ns);
    return out;
}

QByteArray XMPManager::setRating(const QByteArray& text, int rating)
{
    const Patterns& p = patterns();
    const QByteArray n = QByteArray::number(rating);
    // A non-zero rating replaces a stored value whatever it is, so no second attribute is
    // ever added; a zero rating replaces only a numeric one and never overwrites another
    // program's reject ("-1").
    const ByteRegex& attr = rating != 0 ? p.replaceRatingAttrAnyValue : p.replaceRatingAttr;
    const ByteRegex& elem = rating != 0 ? p.replaceRatingElemAnyValue : p.replaceRatingElem;
    // The replaced value keeps its form, attribute or element, and its prefix: xap:Rating="3" set
    // to 5 becomes xap:Rating="5". Setting 0 turns a stored "3" into "0", while a stored "-1" does
    // not match the numeric pattern and stays.
    if (auto m = attr.match(text)) {
        QByteArray out = text;
        out.replace(m->start, m->length(), attribute(m->captured(text, 1) + ":Rating", n));
        return out;
    }
    if (auto m = elem.match(text)) {
        const QByteArray prefix = m->captured(text, 1);
        QByteArray out = text;
        out.replace(m->start, m->length(), "<" + prefix + ":Rating>" + n + "</" + prefix + ":Rating>");
        return out;
    }
    // A rating of 0 with nothing stored adds nothing, since a missing rating already reads as 0.
    if (rating != 0)
        return injectAttribute(text, attribute("xmp:Rating", n), {"xmp", nsXmp});
    return text;
}

QByteArray XMPManager::setLabel(const QByteArray& text, const QString& label)
{
    const Patterns& p = patterns();
    // An empty label removes both forms under both prefixes. Callers that want the stored label
    // kept must not call this at all, which is why editHead tests its optional first.
    if (label.isEmpty())
        return p.removeLabelElem.removeAll(p.removeLabelAttr.removeAll(text));
    const QByteArray value = escapeXml(label);
    if (auto m = p.replaceLabelAttr.match(text)) {
        QByteArray out = text;
        out.replace(m->start, m->length(), attribute(m->captured(text, 1) + ":Label", value));
        // The attribute wins; an element form beside it would be a second label.
        return p.removeLabelElem.removeAll(out);
    }
    // Reached when no attribute form exists, so the element can keep its place and take the new
    // value.
    if (auto m = p.replaceLabelElem.match(text)) {
        const QByteArray prefix = m->captured(text, 1);
        QByteArray out = text;
        out.replace(m->start, m->length(), "<" + prefix + ":Label>" + value + "</" + prefix + ":Label>");
        return out;
    }
    return injectAttribute(text, attribute("xmp:Label", value), {"xmp", nsXmp});
}

QByteArray XMPManager::setOrientation(const QByteArray& text, int degrees, bool addIfMissing)
{
    // degrees is the absolute angle, the camera's plus the user's, and may lie outside 0 to 359;
    // orientationCode normalises it. A stored orientation is replaced even when the angle is 0, so
    // that an earlier turn can be undone.
    const QByteArray attr = attribute("tiff:Orientation", QByteArray::number(orientationCode(degrees)));
    if (auto m = patterns().replaceOrientationAttr.match(text)) {
        QByteArray out = text;
        out.replace(m->start, m->length(), attr);
        return out;
    }
    if (auto m = patterns().replaceOrientationElem.match(text)) {
        QByteArray out = text;
        out.replace(m->start, m->length(), "<tiff:Orientation>" + QByteArray::number(orientationCode(degrees)) + "</tiff:Orientation>");
        return out;
    }
    // A sidecar without an orientation is left without one unless the caller asks, so saving a
    // rating on an unturned image adds no orientation.
    if (addIfMissing)
        return injectAttribute(text, attr, {"tiff", nsTiff});
    return text;
}

QByteArray XMPManager::editHead(QByteArray head, bool isTagged, bool isRejected, const std::optional<QString>& colourLabel,
                                std::optional<int> rating, std::optional<int> orientationDegrees, bool addOrientationIfMissing)
{
    // The pick is rewritten on each call. Label, rating and orientation are touched only when
    // passed, so an absent optional keeps what the sidecar holds.
    head = setPickFlag(head, isTagged, isRejected);
    if (colourLabel)
        head = setLabel(head, *colourLabel);
    if (rating)
        head = setRating(head, *rating);
    if (orientationDegrees) {
        head = setOrientation(head, *orientationDegrees, addOrientationIfMissing);
        // The marker has to change with the value: the orientation is now absolute. With a camera
        // at 90 and a turn of 90 the file holds 180; under the legacy marker this would be read
        // back as a turn of 180.
        head.replace(toolkitLegacy, toolkitCurrent);
    }
    return head;
}

QByteArray XMPManager::makeMinimalXMP(bool tagged, bool rejected, const QString& colourLabel, int rating,
                                      std::optional<int> orientationDegrees)
{
    // The lines from rdf:Description to the last attribute form a single self-closing tag. Its
    // attributes therefore sit where descriptionStartTags finds them when the sidecar is edited
    // later.
    const QByteArray indent6(6, ' '), indent14(14, ' ');
    QList<QByteArray> lines;
    lines << QByteArray("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>");
    lines << QByteArray("<x:xmpmeta xmlns:x=\"") + nsMeta + "\" " + toolkitCurrent + ">";
    lines << QByteArray("  <rdf:RDF xmlns:rdf=\"") + nsRdf + "\">";
    lines << QByteArray("    <rdf:Description rdf:about=\"\"");
    lines << indent6 + attribute("xmlns:xmp", nsXmp);
    lines << indent6 + attribute("xmlns:xmpDM", nsXmpDM);
    // The tiff prefix is declared just when an orientation is written; injectAttribute declares it
    // later if one is added then.
    if (orientationDegrees)
        lines << indent14 + attribute("xmlns:tiff", nsTiff);
    if (!colourLabel.isEmpty())
        lines << indent14 + attribute("xmp:Label", escapeXml(colourLabel));
    if (rating != 0)
        lines << indent14 + attribute("xmp:Rating", QByteArray::number(rating));
    if (orientationDegrees)
        lines << indent14 + attribute("tiff:Orientation", QByteArray::number(orientationCode(*orientationDegrees)));
    if (tagged) {
        lines << indent14 + "xmpDM:good=\"true\"";
        lines << indent14 + "xmpDM:pick=\"1\"";
    } else if (rejected) {
        lines << indent14 + "xmpDM:pick=\"-1\"";
    }
    // The tag is closed on whichever line came last. With no marks at all that is the xmpDM
    // declaration, so the description is closed in every case.
    lines.last() += "/>";
    lines << QByteArray("  </rdf:RDF>");
    lines << QByteArray(metaEnd);
    lines << QByteArray("<?xpacket end=\"w\"?>");
    return lines.join('\n');
}

namespace {

// The reason of a failed AtomicFile::write of a sidecar, from the errno it left.
QString sidecarWriteFailure(int cause, const QString& sidecar)
{
    // A sidecar that may not be written is told as the sidecar's fault, anything else as the folder's.
    const bool blamesSidecar = ::access(QFile::encodeName(sidecar).constData(), W_OK) != 0 && errno != ENOENT;
    // access has set errno by now, which is why the error of the write arrives separately as
    // cause. A sidecar that does not exist yet gives ENOENT, and the folder is then blamed.
    return XMPManager::failureReason(cause, blamesSidecar);
}

} // namespace

QString XMPManager::unconfirmedWriteReason()
{
    return QStringLiteral("the card or drive did not confirm the write (it may be damaged or was pulled out)");
}

QString XMPManager::unreachableFolderReason()
{
    return QStringLiteral("the folder can no longer be reached");
}

QString XMPManager::failureReason(int error, bool sidecarExists)
{
    // sidecarExists changes the wording for EACCES and EPERM alone. The texts have no capital and
    // no full stop because they are used as the reason within a longer sentence.
    switch (error) {
    case EACCES:
        return sidecarExists ? QStringLiteral("its sidecar is read-only") : QStringLiteral("its folder is read-only");
    case EPERM:
        return sidecarExists ? QStringLiteral("its sidecar is locked against changes")
                             : QStringLiteral("its folder is locked against changes");
    case EROFS:
        return QStringLiteral("the card or drive is read-only (a card may have its lock switch on)");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("the card or drive is full");
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
    case ESTALE:
    case ENOTCONN:
        return unreachableFolderReason();
    case EIO:
        return QStringLiteral("the card or drive failed to write (it may be damaged or was pulled out)");
    case ETIMEDOUT:
    case ECONNRESET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
        return QStringLiteral("the network drive stopped answering");
    case ENAMETOOLONG:
        return QStringLiteral("its name is too long for the card or drive");
    case EISDIR:
        return QStringLiteral("a folder has its sidecar's name");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("too many files are open at once; try again");
    default:
        break;
    }
    // An error of 0 means the write failed without leaving an errno. The system's text gets a
    // lower-case first letter to fit inside the brackets.
    QString text = error ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("unknown error");
    if (!text.isEmpty())
        text[0] = text.at(0).toLower();
    return QStringLiteral("its sidecar could not be written (%1)").arg(text);
}

bool XMPManager::sameMarks(const SidecarState& a, const SidecarState& b)
{
    // A missing rating equals 0. The orientation is compared as stored, together with the legacy
    // flag, because the same number means a different turn under each reading. rotation is left
    // out, as it is derived from these.
    return a.isTagged == b.isTagged && a.isRejected == b.isRejected && a.rating.value_or(0) == b.rating.value_or(0)
        && a.colourLabel == b.colourLabel && a.orientation == b.orientation
        && a.isLegacyRelativeOrientation == b.isLegacyRelativeOrientation;
}

XMPManager::WriteResult XMPManager::write(bool isTagged, bool isRejected, const std::optional<QString>& colourLabel,
                                          std::optional<int> rating, std::optional<int> rotation, const QString& imagePath,
                                          const OpenedFolder* opened)
{
    // A caller that defers its folder syncs (the persistence gate's burst) flushes the folder
    // itself, and counts the marks as written only after that.
    if (AtomicFile::DeferredFolderSyncs::active())
        return writeUnsynced(isTagged, isRejected, colourLabel, rating, rotation, imagePath, opened);
    // The sidecar's folder is flushed once writeLock is let go, so that the writes of a burst
    // queued behind this one share the flush; the marks count as written only after it.
    AtomicFile::DeferredFolderSyncs syncs;
    // writeLock is taken and released inside this call, so the flush below runs without it. finish
    // runs whether or not the write succeeded, but a write that failed keeps its own, more precise
    // reason.
    WriteResult result = writeUnsynced(isTagged, isRejected, colourLabel, rating, rotation, imagePath, opened);
    // The marks are in the file, but the drive did not confirm that its folder holds them.
    if (!syncs.finish() && result)
        return WriteResult::failure(unconfirmedWriteReason());
    return result;
}

XMPManager::WriteResult XMPManager::writeUnsynced(bool isTagged, bool isRejected, const std::optional<QString>& colourLabel,
                                                  std::optional<int> rating, std::optional<int> rotation,
                                                  const QString& imagePath, const OpenedFolder* opened)
{
    // writeLocked answers nullopt when it wants another turn, and it starts again from the file
    // system, so nothing read in an earlier turn is reused.
    QMutexLocker locker(&writeLock());
    // The new sidecar's data reaches the disk with writeLock let go, so that the writes of a
    // burst sync their data together; a sidecar changed meanwhile (by another program) is read
    // and edited anew, and after a few such turns the lock is kept throughout.
    constexpr int kTurnsLettingGo = 3;
    for (int turn = 0;; ++turn) {
        // Turns 0, 1 and 2 let the lock go during the write. From turn 3 on it is kept, and
        // writeLocked then has no path that returns nullopt, so the loop ends there at the latest.
        const bool letGo = turn < kTurnsLettingGo;
        if (std::optional<WriteResult> result
            = writeLocked(isTagged, isRejected, colourLabel, rating, rotation, imagePath, opened, letGo))
            return *result;
    }
}

// One attempt at writing the marks, with writeLock held by the caller. It tries three places in
// order: the packet of a DNG without a sidecar, an existing sidecar edited in place, and a newly
// made sidecar. nullopt asks for another attempt and is possible only with letGo set.
std::optional<XMPManager::WriteResult> XMPManager::writeLocked(bool isTagged, bool isRejected,
                                                               const std::optional<QString>& colourLabel,
                                                               std::optional<int> rating, std::optional<int> rotation,
                                                               const QString& imagePath, const OpenedFolder* opened,
                                                               bool letGo)
{
    // This pointer has two uses: it hands AtomicFile the mutex to let go, and when null it makes
    // EAGAIN below an ordinary failure instead of a reason to retry.
    QMutex* const unlocked = letGo ? &writeLock() : nullptr;
    // Nothing goes into a folder that took the place of the image's own folder as the load
    // listed it (an empty mount point, a new folder of the same name); the folder is checked
    // again where the temporary is made.
    std::optional<AtomicFile::FolderId> folder;
    // Without an opened folder, or for an image it does not hold, folder stays empty and the write
    // goes ahead without this check.
    if (opened && opened->holds(imagePath)) {
        folder = opened->checkFolderOf(imagePath);
        if (!folder)
            return WriteResult::failure(unreachableFolderReason());
    }
    const auto sidecar = existingSidecarPath(imagePath);
    const bool embedded = embeddedXMPExtensions().contains(QFileInfo(imagePath).suffix().toLower());
    // A DNG with a sidecar is read from the sidecar, so that is where its marks go.
    std::optional<EmbeddedPacket> packet;
    // Decided anew on every attempt: a sidecar that appeared while the lock was free now receives
    // the marks instead of the packet.
    if (embedded && !sidecar) {
        if (WriteResult inPacket = writeEmbedded(isTagged, isRejected, colourLabel, rating, rotation, imagePath))
            return inPacket;
        // The packet could not take the marks; what it holds is read until a sidecar exists.
        packet = readEmbeddedPacket(imagePath);
    }
    std::optional<QByteArray> text;
    if (sidecar) {
        QString error;
        text = readFile(*sidecar, &error);
        if (!text)
            return WriteResult::failure(error);
        if (!isValidUtf8(*text))
            return WriteResult::failure(QStringLiteral("its sidecar is not UTF-8 text, so it was left untouched"));
    }
    // A sidecar of nothing but whitespace holds nothing to keep: it is replaced like a missing one.
    if (text && !text->trimmed().isEmpty()) {
        auto [head, tail] = splitAtMetaEnd(*text);
        std::optional<int> degrees;
        // The stored value is the camera's angle plus the user's turn, left unnormalised here. A
        // camera at 270 and a turn of 180 give 450, which orientationCode reduces to 90 and stores
        // as code 6.
        if (rotation)
            degrees = EmbeddedOrientation::degrees(imagePath) + *rotation;
        const bool addOrientation = rotation && *rotation % 360 != 0;
        // Must be read before editHead changes the head. With a turn of 0 and no orientation
        // stored, none is added, and the check below must then not ask for one.
        const bool hadOrientation = parse(head).orientation.has_value();
        head = editHead(head, isTagged, isRejected, colourLabel, rating, degrees, addOrientation);
        // A sidecar without a description cannot take new attributes: say so, change nothing.
        if (!holdsMarks(head, isTagged, isRejected, colourLabel, rating, addOrientation || hadOrientation ? degrees : std::nullopt))
            return WriteResult::failure(QStringLiteral("its sidecar has no place for the marks"));
        // Cleared so that a value left by an earlier call cannot be taken for the EAGAIN that asks
        // for a new attempt.
        errno = 0;
        if (!AtomicFile::write(*sidecar, head + tail, nullptr, false, folder, unlocked)) {
            if (errno == EAGAIN && unlocked)
                return std::nullopt; // changed while its data was written: read anew
            return WriteResult::failure(sidecarWriteFailure(errno, *sidecar));
        }
        return WriteResult::success(parse(head));
    }

    // From here a whole new text is made, because there is no sidecar or a blank one. Absent
    // optionals start as empty or 0, since no sidecar text exists that could supply them.
    QString label = colourLabel.value_or(QString());
    int stars = rating.value_or(0);
    std::optional<int> degrees;
    if (rotation && *rotation % 360 != 0)
        degrees = EmbeddedOrientation::degrees(imagePath) + *rotation;
    bool needed = isTagged || isRejected || !label.isEmpty() || stars != 0 || degrees;
    if (packet) {
        // The new sidecar takes over from the packet: fields not passed keep the packet's
        // values, and it is written whenever the packet says anything else (clearing included).
        const SidecarState held = parse(packet->text);
        // An absent optional means keep, so the packet's value is copied over. Without this the
        // new sidecar, which hides the packet from then on, would lose it.
        if (!colourLabel)
            label = held.colourLabel.value_or(QString());
        if (!rating)
            stars = held.rating.value_or(0);
        if (held.orientation) {
            const int camera = EmbeddedOrientation::degrees(imagePath);
            // With no turn passed the packet's angle is carried over as an absolute one, because
            // the new sidecar has the current marker: a legacy 90 with a camera at 90 becomes 180.
            if (!rotation)
                degrees = held.isLegacyRelativeOrientation ? camera + *held.orientation : *held.orientation;
            else if (!degrees)
                degrees = camera; // rotation 0 must override the packet's orientation
        }
        needed = !holdsMarks(packet->text, isTagged, isRejected, label, stars, degrees);
        if (!needed)
            return WriteResult::success(parse(packet->text));
    }
    // Nothing to store and nothing to override: no file is made just to say that an image has no
    // marks.
    if (!needed)
        return WriteResult::success(text ? parse(*text) : SidecarState {});
    const QString path = sidecar.value_or(sidecarPath(imagePath));
    // Asked only when no sidecar was found. A blank sidecar also holds its name, but that one is
    // meant to be replaced.
    if (!sidecar && nameTaken(path))
        return WriteResult::failure(QStringLiteral("something that is not a sidecar has its sidecar's name"));
    const QByteArray minimal = makeMinimalXMP(isTagged, isRejected, label, stars, degrees);
    errno = 0;
    if (!AtomicFile::write(path, minimal, nullptr, false, folder, unlocked)) {
        if (errno == EAGAIN && unlocked)
            return std::nullopt; // made by someone else while its data was written: read anew
        return WriteResult::failure(sidecarWriteFailure(errno, path));
    }
    return WriteResult::success(parse(minimal));
}

bool XMPManager::holdsMarks(const QByteArray& xmp, bool tagged, bool rejected, const std::optional<QString>& label,
                            std::optional<int> rating, std::optional<int> orientationDegrees)
{
    // Reads the text as a later load would, so a mark counts as held only if parse gets it back.
    // This catches edits that had no place to go, as well as values hidden behind an earlier
    // match.
    const SidecarState s = parse(xmp);
    // Tagged wins over rejected in every writer here, so a request for both is met by tagged
    // alone.
    if (s.isTagged != tagged || s.isRejected != (rejected && !tagged))
        return false;
    // Both sides are trimmed because parse trims a label kept as an element; one with outer spaces
    // would otherwise count as not stored.
    if (label && s.colourLabel.value_or(QString()).trimmed() != label->trimmed())
        return false;
    // A stored value that is no rating (another program's "-1") counts as 0.
    if (rating && s.rating.value_or(0) != *rating)
        return false;
    // The wanted angle takes the same way through the codes as the stored one: 450 becomes code 6
    // and is then compared as that code's angle, so equal directions compare equal.
    if (orientationDegrees && s.orientation != degreesOfCode(orientationCode(*orientationDegrees)))
        return false;
    return true;
}

// ---- repair ----

bool XMPManager::mayHaveMisplacedMarks(const QByteArray& xmp)
{
    // A quick filter that may say yes too often: a name in a later description's tag, where it is
    // in its place, also counts. repairMisplacedMarks then looks closely and answers nullopt if
    // nothing is out of place.
    const auto tags = descriptionStartTags(xmp, 1);
    if (tags.empty())
        return false;
    const QByteArrayView rest = QByteArrayView(xmp).sliced(tags.front().second);
    for (const auto& entry : markAttributes())
        if (rest.contains(entry.name))
            return true;
    return false;
}

// Moves mark attributes that stand as plain text outside every description tag into the first such
// tag. For example, xmp:Rating="3" on a line after the tag's '>' is cut out and put before that
// '>'; if the tag has a rating already, the stray one is dropped. nullopt means there is nothing
// to change.
std::optional<QByteArray> XMPManager::repairMisplacedMarks(const QByteArray& xmp)
{
    // Linear in the text: start tags are sorted, the deletions are one copy, and the
    // re-insertions all go to one place, so what they add is tracked instead of searched.
    const auto tags = descriptionStartTags(xmp, -1);
    if (tags.empty())
        return std::nullopt;
    struct Misplaced {
        qsizetype start, end;
        size_t entry;
        QByteArray text;
    };
    // A match counts as placed when it lies wholly within one start tag. The whitespace the
    // pattern takes in front is covered too, since it follows the tag's name.
    auto insideSomeTag = [&](qsizetype start, qsizetype end) {
        // The last tag that starts at or before `start` is the only one that can hold the match.
        auto it = std::upper_bound(tags.begin(), tags.end(), start, [](qsizetype s, const Range& t) { return s < t.first; });
        return it != tags.begin() && end <= std::prev(it)->second;
    };
    std::vector<Misplaced> misplaced;
    const auto& table = markAttributes();
    for (size_t e = 0; e < table.size(); ++e) {
        for (const auto& m : table[e].removal->matchAll(xmp)) {
            if (!insideSomeTag(m.start, m.end))
                misplaced.push_back({m.start, m.end, e, xmp.mid(m.start, m.length()).trimmed()});
        }
    }
    if (misplaced.empty())
        return std::nullopt;
    // The matches were gathered name by name, so they have to be put in document order before the
    // overlap test and the copy, which both rely on ascending starts.
    std::stable_sort(misplaced.begin(), misplaced.end(), [](const Misplaced& a, const Misplaced& b) { return a.start < b.start; });

    // Delete the ranges; where two overlap, the later-starting one goes and the earlier stays
    // (as deleting from the highest position down does).
    std::vector<bool> deleted(misplaced.size(), false);
    qsizetype boundary = std::numeric_limits<qsizetype>::max();
    // For ranges 10 to 30 and 20 to 40 the later one is deleted first and sets the boundary to 20;
    // the earlier ends at 30, beyond it, and stays. The deleted ranges are therefore disjoint, as
    // the copy below needs.
    for (size_t k = misplaced.size(); k-- > 0;) {
        if (misplaced[k].end > boundary)
            continue;
        deleted[k] = true;
        boundary = misplaced[k].start;
    }
    QByteArray out;
    out.reserve(xmp.size());
    qsizetype copied = 0;
    for (size_t k = 0; k < misplaced.size(); ++k) {
        if (!deleted[k])
            continue;
        out.append(QByteArrayView(xmp).sliced(copied, misplaced[k].start - copied));
        copied = misplaced[k].end;
    }
    out.append(QByteArrayView(xmp).sliced(copied));

    // Re-insert, in document order, at the end of the first start tag. A name the tag already
    // holds (its own value or one moved in before) is dropped; a namespace declared before the
    // insertion point is not declared again.
    const auto at = attributeInsertionIndex(out);
    if (!at)
        return out == xmp ? std::nullopt : std::optional<QByteArray>(out);
    // Positions are taken from the shortened text: a range cut out before the first tag has moved
    // everything behind it.
    const auto first = descriptionStartTags(out, 1).front();
    const QByteArrayView tag = QByteArrayView(out).sliced(first.first, first.second - first.first);
    const QByteArrayView before = QByteArrayView(out).first(*at);
    std::vector<bool> nameHeld(table.size());
    for (size_t e = 0; e < table.size(); ++e)
        nameHeld[e] = tag.contains(table[e].name + "=");
    QList<QByteArray> declared;
    // Everything before the insertion point counts, so a declaration on an outer element such as
    // rdf:RDF is enough here.
    auto isDeclared = [&](const QByteArray& prefix) {
        return declared.contains(prefix) || before.contains("xmlns:" + prefix + "=");
    };
    const QByteArray indent = attrIndentFor(out);
    QByteArray insertion;
    // out itself stays unchanged during the loop, so names and prefixes added by earlier rounds
    // are recorded here. Without it, two stray ratings would both be inserted and the tag would
    // hold the attribute twice.
    auto noteAdded = [&](const QByteArray& added) {
        for (size_t e = 0; e < table.size(); ++e)
            if (!nameHeld[e] && added.contains(table[e].name + "="))
                nameHeld[e] = true;
        for (const auto& entry : table)
            if (!declared.contains(entry.prefix) && added.contains("xmlns:" + entry.prefix + "="))
                declared.append(entry.prefix);
    };
    for (const auto& m : misplaced) {
        const auto& entry = table[m.entry];
        if (nameHeld[m.entry])
            continue;
        QByteArray added;
        if (!isDeclared(entry.prefix))
            added += indent + attribute("xmlns:" + entry.prefix, entry.uri);
        added += indent + m.text;
        noteAdded(added);
        insertion += added;
    }
    out.insert(*at, insertion);
    if (out == xmp)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> XMPManager::repairSidecar(const QString& sidecar)
{
    // The caller read the file without the lock, so it is read again under it; a repair based on
    // the older text could undo a write made in between.
    QMutexLocker locker(&writeLock());
    const auto text = readFile(sidecar);
    if (!text || !isValidUtf8(*text))
        return std::nullopt;
    // Only the part before the closing tag is repaired, as in writeLocked, and what follows is put
    // back unchanged.
    auto [head, tail] = splitAtMetaEnd(*text);
    const auto repaired = repairMisplacedMarks(head);
    if (!repaired)
        return std::nullopt;
    const QByteArray result = *repaired + tail;
    if (!AtomicFile::write(sidecar, result))
        return std::nullopt;
    return result;
}

// ---- capture dates ----

namespace {
// The largest packet read from a file.
constexpr qint64 packetReadLimit = 2097152;

} // namespace

QByteArray XMPManager::setDateField(const QByteArray& text, const QByteArray& name, const QByteArray& value,
                                    const Namespace& ns)
{
    // Changes a date where it already stands, an attribute first, then an element, and adds an
    // attribute when neither exists. Just the first occurrence is replaced. value is inserted
    // unescaped, so it must hold no quotes, '<' or '&'.
    const QByteArray escaped = ByteRegex::escape(name);
    const ByteRegex attrForm(escaped + R"re(\s*=\s*)re" VT_QUOTED);
    if (attrForm.contains(text))
        return attrForm.replaceFirst(text, attribute(name, value));
    const ByteRegex elemForm("<" + escaped + ">[^<]*</" + escaped + ">");
    if (elemForm.contains(text))
        return elemForm.replaceFirst(text, "<" + name + ">" + value + "</" + name + ">");
    return injectAttribute(text, attribute(name, value), ns);
}

bool XMPManager::writeDateShift(const QDateTime& newDate, const QString& imagePath)
{
    // Gregorian, C locale, local time without zone designator.
    return writeDateShiftValue(newDate.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1(), imagePath);
}

bool XMPManager::writeDateShiftValue(const QByteArray& value, const QString& imagePath)
{
    // No sidecar is a success: there is no stored date to bring up to date, and none is created
    // for it.
    const auto sidecar = existingSidecarPath(imagePath);
    if (!sidecar)
        return true;
    // An invalid QDateTime formats to an empty string, so this is where a bad date from
    // writeDateShift is refused.
    if (value.isEmpty())
        return false;
    QMutexLocker locker(&writeLock());
    auto text = readFile(*sidecar);
    if (!text || !isValidUtf8(*text))
        return false;
    QByteArray out = setDateField(*text, "exif:DateTimeOriginal", value, {"exif", nsExif});
    // CreateDate lives in the namespace older software binds to "xap": the date is edited under
    // whichever prefix holds it, and a new one takes the prefix the packet binds, if any.
    static const ByteRegex binding(R"re(xmlns:([A-Za-z_][\w.-]*)\s*=\s*["']http://ns\.adobe\.com/xap/1\.0/["'])re");
    // "xmp" is the fallback when the text binds the namespace to no prefix. A text that declares
    // it as "xap" and has no CreateDate gets xap:CreateDate, in keeping with the prefix it uses.
    QByteArray bound = "xmp";
    if (const auto m = binding.match(out))
        bound = m->captured(out, 1);
    bool edited = false;
    for (const QByteArray& prefix : {QByteArray("xmp"), QByteArray("xap"), bound}) {
        const QByteArray name = prefix + ":CreateDate";
        const QByteArray escaped = ByteRegex::escape(name);
        // Presence is tested first because setDateField adds a missing attribute; called for all
        // prefixes it would leave the same date under several names. When bound is "xmp" or "xap"
        // that name is visited twice, and the second visit writes the same value again.
        const bool present = ByteRegex(escaped + R"re(\s*=\s*)re" VT_QUOTED).contains(out)
            || ByteRegex("<" + escaped + ">[^<]*</" + escaped + ">").contains(out);
        if (present) {
            out = setDateField(out, name, value, {prefix, nsXmp});
            edited = true;
        }
    }
    if (!edited)
        out = setDateField(out, bound + ":CreateDate", value, {bound, nsXmp});
    out = setDateField(out, "photoshop:DateCreated", value, {"photoshop", nsPhotoshop});
    // All dates are changed in memory and written once, so a failed write does not leave the edit
    // half applied by separate steps.
    return AtomicFile::write(*sidecar, out);
}

XMPManager::SidecarDate XMPManager::readSidecarDate(const QString& imagePath)
{
    const auto sidecar = existingSidecarPath(imagePath);
    if (!sidecar)
        return {};
    const auto text = readFile(*sidecar);
    // A sidecar that exists but cannot be read is reported apart from one that was read and holds
    // no date, which has the status read with no value.
    if (!text || !isValidUtf8(*text))
        return {SidecarDate::Status::unreadable, std::nullopt};
    static const ByteRegex attrForm(R"re(exif:DateTimeOriginal\s*=\s*(?:"([^"]*)"|'([^']*)'))re");
    static const ByteRegex elemForm(R"re(<exif:DateTimeOriginal>\s*([^<\s]*)\s*</exif:DateTimeOriginal>)re");
    if (const auto m = attrForm.match(*text)) {
        // Group 1 is empty when the value stands in single quotes, and group 2 then has it. The
        // value is returned as written, without a check that it is a date.
        const QByteArray doubleQuoted = m->captured(*text, 1);
        return {SidecarDate::Status::read, doubleQuoted.isEmpty() ? m->captured(*text, 2) : doubleQuoted};
    }
    if (const auto m = elemForm.match(*text))
        return {SidecarDate::Status::read, m->captured(*text, 1)};
    return {SidecarDate::Status::read, std::nullopt};
}

// Shifts a date while keeping its exact form and length: "2023-12-31T23:59:30.25+01:00" moved by
// 45 seconds gives "2024-01-01T00:00:15.25+01:00". nullopt is returned for a form it does not
// know, an impossible date, or a result that cannot keep the form.
std::optional<QByteArray> XMPManager::shiftedXMPDate(const QByteArray& value, qint64 seconds)
{
    static const ByteRegex form(R"re(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(\.\d+)?)?(Z|[+-]\d{2}:\d{2})?$)re");
    const auto m = form.match(value);
    if (!m)
        return std::nullopt;
    auto number = [&](size_t g) { return m->captured(value, g).toInt(); };
    const bool hasSeconds = !m->captured(value, 6).isEmpty();
    // A value without seconds has no place for them, so it can move by whole minutes only: 120
    // seconds are fine, 90 are refused.
    if (!hasSeconds && seconds % 60 != 0)
        return std::nullopt;
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), hasSeconds ? number(6) : 0);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // UTC serves as a plain calendar here: it has no daylight saving changes, so the clock time
    // moves by exactly the given seconds. The zone written in the value is neither applied nor
    // changed.
    const QDateTime moved = QDateTime(date, time, Qt::UTC).addSecs(seconds);
    const QDate d = moved.date();
    const QTime t = moved.time();
    if (d.year() < 1 || d.year() > 9999)
        return std::nullopt;
    QByteArray out = QString::asprintf("%04d-%02d-%02dT%02d:%02d", d.year(), d.month(), d.day(), t.hour(), t.minute()).toLatin1();
    if (hasSeconds)
        out += QString::asprintf(":%02d", t.second()).toLatin1() + m->captured(value, 7);
    out += m->captured(value, 8);
    // The new value overwrites the old one inside a packet of fixed size, so a different length
    // cannot be accepted.
    if (out.size() != value.size())
        return std::nullopt;
    return out;
}

// Gives the new text of every date found, with its range inside packet, in ascending order. One
// value that cannot be shifted fails the whole call, so a packet is not left with some of its
// dates moved and others not.
std::optional<std::vector<std::pair<XMPManager::Range, QByteArray>>> XMPManager::shiftPacketDates(const QByteArray& packet,
                                                                                                   qint64 seconds)
{
    // Element and attribute forms of each date; the value is group 1 (or 2 for single quotes).
    static const std::vector<ByteRegex> forms = [] {
        std::vector<ByteRegex> v;
        for (const char* name : {"exif:DateTimeOriginal", "exif:DateTimeDigitized", "(?:xmp|xap):CreateDate"}) {
            const QByteArray n(name);
            v.emplace_back("<" + n + R"re(>\s*([^<\s]*)\s*</)re" + n + ">");
            // The character in front must be whitespace or the quote that ends the previous
            // attribute, so the name is not found at the end of a longer one.
            v.emplace_back(R"re([\s"'])re" + n + R"re(\s*=\s*(?:"([^"]*)"|'([^']*)'))re");
        }
        return v;
    }();
    std::vector<std::pair<Range, QByteArray>> out;
    for (const ByteRegex& form : forms) {
        for (const auto& m : form.matchAll(packet)) {
            // groups[0] is the whole match; the value is the first capture that took part.
            const auto& g = m.groups.size() > 1 && m.groups[1].first >= 0 ? m.groups[1] : m.groups.at(2);
            const QByteArray value = packet.mid(g.first, g.second - g.first);
            const auto moved = shiftedXMPDate(value, seconds);
            if (!moved)
                return std::nullopt;
            out.emplace_back(g, *moved);
        }
    }
    // The forms were searched one after another, so the results are sorted by position; the ranges
    // count from the start of the packet, not of the file.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first.first < b.first.first; });
    return out;
}

// Works out the byte changes and leaves the writing to the caller. An empty list means there is
// nothing to shift; nullopt means that dates may be there but cannot be shifted, or that the file
// could not be read, and the two must not be confused.
std::optional<std::vector<XMPManager::BytePatch>> XMPManager::embeddedDateShift(const QString& imagePath, qint64 seconds)
{
    static const ByteRegex anyDate(R"re((?:exif:DateTime(?:Original|Digitized)|(?:xmp|xap):CreateDate))re");
    const PacketValue value = packetValue(imagePath);
    if (value.state == PacketValue::Failed)
        return std::nullopt;
    if (value.state == PacketValue::Absent)
        return std::vector<BytePatch>{}; // no packet of its own: nothing to shift
    const auto packet = locatePacket(value.bytes, value.offset);
    if (!packet) {
        // No packet, or one that is not UTF-8 text: only the latter may hold dates left behind.
        const qsizetype begin = value.bytes.indexOf("<?xpacket begin");
        return begin >= 0 && anyDate.contains(value.bytes.mid(begin)) ? std::nullopt
                                                                      : std::optional(std::vector<BytePatch>{});
    }
    const auto shifted = shiftPacketDates(packet->text, seconds);
    if (!shifted)
        return std::nullopt;
    std::vector<BytePatch> patches;
    // Each patch holds the position in the file, the new bytes and the bytes they replace. With a
    // packet starting at 5000 and a date at 120 within it, the position is 5120.
    for (const auto& [range, text] : *shifted)
        patches.push_back({packet->start + range.first, text, packet->text.mid(range.first, range.second - range.first)});
    return patches;
}

// ---- the XMP packet inside DNG files ----

namespace {
const QByteArray packetBegin("<?xpacket begin");
const QByteArray packetEnd("<?xpacket end");
const QByteArray rdfEnd("</rdf:RDF>");
// rebuild recognises the block it added earlier by this exact text. If the text changed, blocks in
// files already written would no longer be removed, and each would stay behind beside the new one.
// It declares its own prefixes, so it does not depend on what the packet declares.
const QByteArray ownBlockHead = QByteArray("<rdf:Description rdf:about=\"\"") + " xmlns:xmp=\"" + nsXmp + "\""
                                + " xmlns:xmpDM=\"" + nsXmpDM + "\"" + " xmlns:tiff=\"" + nsTiff + "\"";
// The XMP Basic names also under "xap", the prefix older Adobe software uses for them.
const QList<QByteArray> strippedNames = {"xmp:Rating", "xmp:Label", "xmpDM:good", "xmpDM:pick", "tiff:Orientation",
                                         "xap:Rating", "xap:Label"};
} // namespace

std::optional<XMPManager::EmbeddedPacket> XMPManager::locatePacket(const QByteArray& bytes, qint64 baseOffset)
{
    // The text runs from the opening marker up to, but not including, the closing one, so the
    // closing marker is not overwritten. Offsets are file positions: with a base of 1000, markers
    // at 0 and 4000 give 1000 and 5000.
    const qsizetype begin = bytes.indexOf(packetBegin);
    if (begin < 0)
        return std::nullopt;
    const qsizetype end = bytes.indexOf(packetEnd, begin + packetBegin.size());
    if (end < 0)
        return std::nullopt;
    EmbeddedPacket packet{baseOffset + begin, baseOffset + end, bytes.mid(begin, end - begin)};
    if (!isValidUtf8(packet.text))
        return std::nullopt;
    return packet;
}

XMPManager::PacketValue XMPManager::packetValue(TiffDirectories::Source& source)
{
    PacketValue value;
    // The first entry that is not empty decides: the loop ends after it, even if it is too large
    // or cannot be read.
    for (const TiffDirectories::Entry& e : TiffDirectories::packetEntries(source)) {
        if (e.bytes == 0)
            continue;
        // The size comes from the file and is checked before memory is reserved for it, so a
        // damaged count cannot ask for a huge buffer.
        if (e.bytes <= uint64_t(packetReadLimit)) {
            value.offset = qint64(e.value);
            value.bytes = QByteArray(qsizetype(e.bytes), Qt::Uninitialized);
            if (source.read(e.value, value.bytes.data(), size_t(e.bytes)))
                value.state = PacketValue::Found;
        }
        break;
    }
    return value;
}

XMPManager::PacketValue XMPManager::packetValue(const QString& path)
{
    const UniqueFd fd(FileTree::openRegularFile(path));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        return { PacketValue::Failed, 0, {} };
    // The reads are the bytes wanted: nothing around them.
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_RANDOM);
    TiffDirectories::FileSource source(fd.get(), uint64_t(st.st_size));
    PacketValue value = packetValue(source);
    // A read error overrides whatever was found. embeddedDateShift relies on this to refuse a file
    // it could not read instead of taking it as one without a packet.
    if (source.failed())
        value.state = PacketValue::Failed;
    return value;
}

std::optional<XMPManager::EmbeddedPacket> XMPManager::readEmbeddedPacket(const QString& path)
{
    const PacketValue value = packetValue(path);
    if (value.state != PacketValue::Found)
        return std::nullopt;
    return locatePacket(value.bytes, value.offset);
}

QByteArray XMPManager::trimmingTrailingWhitespace(const QByteArray& text)
{
    // The whitespace at the end of a packet is its padding. Taking it off first gives the new
    // marks that room.
    qsizetype n = text.size();
    while (n > 0) {
        const char c = text[n - 1];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
            --n;
        else
            break;
    }
    return text.left(n);
}

std::optional<QByteArray> XMPManager::pad(const QByteArray& text, qsizetype byteCount)
{
    const QByteArray trimmed = trimmingTrailingWhitespace(text);
    // d is the room left over; a negative one means the text is too long, and nothing is cut off
    // to make it fit.
    const qsizetype d = byteCount - trimmed.size();
    if (d < 0)
        return std::nullopt;
    if (d == 0)
        return trimmed;
    // Fills up to exactly byteCount bytes: 3990 bytes for a room of 4000 leave 10, which become 9
    // spaces and a line feed.
    return trimmed + QByteArray(d - 1, ' ') + '\n';
}

// Removes every stored form of the marks and writes the new ones as one description block of their
// own at the end of the RDF. What is not passed is gone afterwards, so the caller has to pass
// existing values it wants kept.
std::optional<QByteArray> XMPManager::rebuild(const QByteArray& packet, bool tagged, bool rejected, std::optional<int> rating,
                                              const std::optional<QString>& label, std::optional<int> orientationCode)
{
    // The pattern can run to the next '>' because escapeXml writes a '>' in a label as "&gt;", so
    // none appears inside the block.
    static const ByteRegex ownBlock(ByteRegex::escape(ownBlockHead) + "[^>]*/>");
    static const std::vector<std::pair<ByteRegex, ByteRegex>> stripping = [] {
        std::vector<std::pair<ByteRegex, ByteRegex>> v;
        for (const QByteArray& name : strippedNames)
            v.emplace_back(ByteRegex(R"(\s*)" + name + R"re(\s*=\s*)re" VT_QUOTED),
                           ByteRegex(R"re(\s*<)re" + name + ">[^<]*</" + name + ">"));
        return v;
    }();
    QByteArray text = ownBlock.removeAll(packet);
    for (const auto& [attrForm, elemForm] : stripping)
        text = elemForm.removeAll(attrForm.removeAll(text));

    QByteArray attrs;
    if (tagged)
        attrs += " xmpDM:good=\"true\" xmpDM:pick=\"1\"";
    else if (rejected)
        attrs += " xmpDM:pick=\"-1\"";
    if (rating)
        attrs += " " + attribute("xmp:Rating", QByteArray::number(*rating));
    if (label && !label->isEmpty())
        attrs += " " + attribute("xmp:Label", escapeXml(*label));
    // A ready code from 1 to 8 is expected here, not an angle, unlike setOrientation.
    if (orientationCode)
        attrs += " " + attribute("tiff:Orientation", QByteArray::number(*orientationCode));
    // With no marks left, the stripped text is the answer, even for a packet that has no closing
    // RDF tag.
    if (attrs.isEmpty())
        return text;
    const qsizetype at = text.lastIndexOf(rdfEnd);
    if (at < 0)
        return std::nullopt; // the marks would be dropped: let the caller use the sidecar
    text.insert(at, ownBlockHead + attrs + "/>");
    return text;
}

// Stores the marks in the image file itself, over the old packet and in exactly the same space, so
// no other byte of the image moves. Failures before the write leave the file untouched;
// writeLocked then goes on to a sidecar.
XMPManager::WriteResult XMPManager::writeEmbedded(bool isTagged, bool isRejected, const std::optional<QString>& colourLabel,
                                                  std::optional<int> rating, std::optional<int> rotation, const QString& imagePath)
{
    const auto packet = readEmbeddedPacket(imagePath);
    if (!packet)
        return WriteResult::failure(QStringLiteral("%1 has no XMP packet that can be edited").arg(fileNameOf(imagePath)));
    const SidecarState existing = parse(packet->text);
    std::optional<int> cameraDegrees;
    // The camera's angle is read from the image, so it is fetched on first use and kept; an image
    // with neither a stored orientation nor a turn does not need it.
    auto camera = [&] {
        if (!cameraDegrees)
            cameraDegrees = EmbeddedOrientation::degrees(imagePath);
        return *cameraDegrees;
    };
    const std::optional<int> newRating = rating ? rating : existing.rating;
    int r = 0;
    if (rotation)
        r = *rotation;
    else if (existing.orientation)
        r = existing.isLegacyRelativeOrientation ? *existing.orientation
                                                 : (((*existing.orientation - camera()) % 360) + 360) % 360;
    std::optional<int> code;
    // An orientation already stored is rewritten even for a turn of 0, so that an earlier turn is
    // taken back. Without one, a turn of 0 adds nothing. A camera at 90 turned by 90 gives 180 and
    // code 3.
    if (existing.orientation || r % 360 != 0)
        code = orientationCode(r + camera());
    // Three cases: an absent label keeps the stored one, an empty one removes it, and any other
    // replaces it.
    std::optional<QString> label = existing.colourLabel;
    if (colourLabel)
        label = colourLabel->isEmpty() ? std::nullopt : colourLabel;

    const auto rebuilt = rebuild(trimmingTrailingWhitespace(packet->text), isTagged, isRejected, newRating, label, code);
    if (!rebuilt)
        return WriteResult::failure(QStringLiteral("The XMP packet of %1 has no room for the marks").arg(fileNameOf(imagePath)));
    const qsizetype room = qsizetype(packet->end - packet->start);
    const auto padded = pad(*rebuilt, room);
    if (!padded)
        return WriteResult::failure(QStringLiteral("The XMP packet of %1 has no room for the marks").arg(fileNameOf(imagePath)));
    // The finished bytes are parsed before the image is touched, so a packet from which the marks
    // would not read back is refused while the file is still unchanged.
    if (!holdsMarks(*padded, isTagged, isRejected, label.value_or(QString()), newRating,
                    code ? std::optional<int>(degreesOfCode(*code)) : std::nullopt))
        return WriteResult::failure(QStringLiteral("The XMP packet of %1 cannot hold the marks").arg(fileNameOf(imagePath)));
    // Same bytes as before: the image is not opened for writing.
    if (*padded == packet->text)
        return WriteResult::success(parse(*padded));

    QFile f(imagePath);
    // The reason is passed in as text, so f.errorString() is taken before the file is closed,
    // which may reset it.
    auto fail = [&](const QString& why) {
        if (f.isOpen())
            f.close();
        return WriteResult::failure(QStringLiteral("Could not write the marks into %1: %2").arg(fileNameOf(imagePath), why));
    };
    if (!f.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return fail(f.errorString());
    // The packet was located through an earlier open. If the file has become shorter since,
    // writing at the old position would extend it.
    if (f.size() < packet->end)
        return fail(QStringLiteral("the file changed"));
    if (!f.seek(packet->start))
        return fail(f.errorString());
    if (f.write(*padded) != padded->size())
        return fail(f.errorString());
    // The bytes are still in QFile's buffer until this call; fsync on the handle would not cover
    // them otherwise.
    if (!f.flush())
        return fail(f.errorString());
    if (::fsync(f.handle()) != 0)
        return fail(QStringLiteral("the file could not be synchronised to disk"));
    f.close();
    // Closing can fail as well, so the error is looked at once more before the marks are reported
    // as written.
    if (f.error() != QFileDevice::NoError)
        return WriteResult::failure(QStringLiteral("Could not write the marks into %1: %2").arg(fileNameOf(imagePath), f.errorString()));
    return WriteResult::success(parse(*padded));
}
