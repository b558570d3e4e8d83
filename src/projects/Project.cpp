/*
 * Turns the project list into property-list bytes and back, by way of variant maps. Encoding
 * builds one map per project, with the backup record as a nested map, and hands the whole array to
 * PropertyList. Decoding reverses this but checks the type of each value it takes, and a project
 * comes back whole or not at all. Both directions share the key constants and the state texts, so
 * a change to one side has to be matched on the other.
 */
#include "projects/Project.h"

#include "platform/PropertyList.h"

#include <QFileInfo>
#include <QVariantMap>

namespace {

// These texts are the file format. Changing a required one, such as this, makes decoding reject
// entries in lists already saved; changing an optional one silently loses its value.
const QString kId = QStringLiteral("id");
const QString kName = QStringLiteral("name");
const QString kFolderPath = QStringLiteral("folderPath");
const QString kThumbnailPath = QStringLiteral("thumbnailPath");
const QString kThumbnailSource = QStringLiteral("thumbnailSource");
const QString kLastOpenedAt = QStringLiteral("lastOpenedAt");
const QString kTaggedCount = QStringLiteral("taggedCount");
const QString kPreviewCount = QStringLiteral("previewCount");
const QString kTotalCount = QStringLiteral("totalCount");
const QString kNameIsUserSet = QStringLiteral("nameIsUserSet");
const QString kBackup = QStringLiteral("backup");
const QString kPath = QStringLiteral("path");
const QString kVolumeUUID = QStringLiteral("volumeUUID");
const QString kFileSystemID = QStringLiteral("fileSystemID");
const QString kState = QStringLiteral("state");
const QString kLastBackupAt = QStringLiteral("lastBackupAt");
const QString kLastBackupFileCount = QStringLiteral("lastBackupFileCount");
const QString kLastCheckedAt = QStringLiteral("lastCheckedAt");

// The match is exact, with no conversion: a count stored as a double, or as the text "12", does
// not pass for LongLong.
bool is(const QVariant& v, QMetaType::Type type)
{
    // A text holding NUL would be cut there when written back: such a record counts as damaged.
    if (type == QMetaType::QString && v.metaType().id() == type)
        return !v.toString().contains(QChar(0));
    return v.metaType().id() == type;
}

// A required value of one type; false when missing or of another type.
template <typename T>
bool required(const QVariantMap& m, const QString& key, QMetaType::Type type, T& out)
{
    const auto it = m.constFind(key);
    if (it == m.cend() || !is(*it, type))
        return false;
    // Written only after the check, so a failed lookup leaves the caller's variable as it was.
    out = it->value<T>();
    return true;
}

// An optional value: absent when the key is missing; false when present with another type.
template <typename T>
bool optional(const QVariantMap& m, const QString& key, QMetaType::Type type, std::optional<T>& out)
{
    const auto it = m.constFind(key);
    if (it == m.cend())
        return true;
    if (!is(*it, type))
        return false;
    out = it->value<T>();
    return true;
}

// One wrong field discards the record, and decodeProject then rejects the project that holds it.
std::optional<ProjectBackupRecord> decodeBackup(const QVariantMap& m)
{
    ProjectBackupRecord r;
    QString state;
    if (!required(m, kPath, QMetaType::QString, r.path) || !required(m, kState, QMetaType::QString, state))
        return std::nullopt;
    // A text other than the two known states fails the record instead of falling back to
    // notBackedUp.
    const auto parsed = ProjectBackupRecord::fromString(state);
    if (!parsed)
        return std::nullopt;
    r.state = *parsed;
    if (!optional(m, kVolumeUUID, QMetaType::QString, r.volumeUUID) || !optional(m, kFileSystemID, QMetaType::QString, r.fileSystemID)
        || !optional(m, kLastBackupAt, QMetaType::QDateTime, r.lastBackupAt)
        || !optional(m, kLastBackupFileCount, QMetaType::LongLong, r.lastBackupFileCount)
        || !optional(m, kLastCheckedAt, QMetaType::QDateTime, r.lastCheckedAt))
        return std::nullopt;
    return r;
}

std::optional<Project> decodeProject(const QVariant& value)
{
    if (!is(value, QMetaType::QVariantMap))
        return std::nullopt;
    const QVariantMap m = value.toMap();
    Project p;
    QString id;
    if (!required(m, kId, QMetaType::QString, id) || !required(m, kName, QMetaType::QString, p.name)
        || !required(m, kFolderPath, QMetaType::QString, p.folderPath)
        || !required(m, kLastOpenedAt, QMetaType::QDateTime, p.lastOpenedAt))
        return std::nullopt;
    p.id = QUuid::fromString(id);
    // Text that is no UUID parses to the null id. The length check admits only 32 hex digits with
    // 4 hyphens, so the form in braces, 38 characters long, is refused although QUuid can parse
    // it.
    if (p.id.isNull() || id.size() != 36)
        return std::nullopt;
    if (!optional(m, kThumbnailPath, QMetaType::QString, p.thumbnailPath)
        || !optional(m, kThumbnailSource, QMetaType::QString, p.thumbnailSource)
        || !optional(m, kTaggedCount, QMetaType::LongLong, p.taggedCount)
        || !optional(m, kPreviewCount, QMetaType::LongLong, p.previewCount)
        || !optional(m, kTotalCount, QMetaType::LongLong, p.totalCount))
        return std::nullopt;
    const auto userSet = m.constFind(kNameIsUserSet);
    // Without the flag, the name is compared with the folder's last component: "Trip" in
    // /photos/Trip gives false, "Holiday" there gives true.
    if (userSet == m.cend())
        p.nameIsUserSet = p.name != QFileInfo(p.folderPath).fileName();
    else if (is(*userSet, QMetaType::Bool))
        p.nameIsUserSet = userSet->toBool();
    else
        return std::nullopt;
    const auto backup = m.constFind(kBackup);
    // No backup key is a valid project without a backup; a key with a bad value is not.
    if (backup != m.cend()) {
        if (!is(*backup, QMetaType::QVariantMap))
            return std::nullopt;
        p.backup = decodeBackup(backup->toMap());
        if (!p.backup)
            return std::nullopt;
    }
    return p;
}

template <typename T>
void put(QVariantMap& m, const QString& key, const std::optional<T>& value)
{
    // An empty optional writes no key, which optional() reads back as absent. A qint64 is stored
    // as LongLong, the type the decoder asks for.
    if (value)
        m.insert(key, QVariant::fromValue(*value));
}

QVariantMap encodeProject(const Project& p)
{
    QVariantMap m;
    m.insert(kId, ProjectList::idText(p.id));
    m.insert(kName, p.name);
    m.insert(kFolderPath, p.folderPath);
    put(m, kThumbnailPath, p.thumbnailPath);
    put(m, kThumbnailSource, p.thumbnailSource);
    m.insert(kLastOpenedAt, p.lastOpenedAt);
    put(m, kTaggedCount, p.taggedCount);
    put(m, kPreviewCount, p.previewCount);
    put(m, kTotalCount, p.totalCount);
    m.insert(kNameIsUserSet, p.nameIsUserSet);
    if (p.backup) {
        const ProjectBackupRecord& r = *p.backup;
        QVariantMap b;
        b.insert(kPath, r.path);
        put(b, kVolumeUUID, r.volumeUUID);
        put(b, kFileSystemID, r.fileSystemID);
        b.insert(kState, ProjectBackupRecord::toString(r.state));
        put(b, kLastBackupAt, r.lastBackupAt);
        put(b, kLastBackupFileCount, r.lastBackupFileCount);
        put(b, kLastCheckedAt, r.lastCheckedAt);
        m.insert(kBackup, b);
    }
    return m;
}

} // namespace

QString ProjectBackupRecord::toString(State state)
{
    // These texts must stay equal to those fromString compares, case included.
    return state == State::backedUp ? QStringLiteral("backedUp") : QStringLiteral("notBackedUp");
}

std::optional<ProjectBackupRecord::State> ProjectBackupRecord::fromString(const QString& text)
{
    if (text == QLatin1String("backedUp"))
        return State::backedUp;
    if (text == QLatin1String("notBackedUp"))
        return State::notBackedUp;
    return std::nullopt;
}

namespace ProjectList {

QString idText(const QUuid& id)
{
    // QUuid gives lower-case digits, hence the conversion. The result has the 36 characters that
    // decodeProject requires.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QByteArray> encode(const QList<Project>& projects)
{
    QVariantList list;
    list.reserve(projects.size());
    for (const Project& p : projects)
        list.append(encodeProject(p));
    return PropertyList::write(list, PropertyList::Format::Binary);
}

std::optional<Decoded> decode(const QByteArray& data)
{
    const std::optional<QVariant> root = PropertyList::read(data);
    // An empty array passes and gives no projects with none rejected, which differs from nullopt.
    if (!root || !is(*root, QMetaType::QVariantList))
        return std::nullopt;
    Decoded out;
    for (const QVariant& entry : root->toList()) {
        // Good entries keep their file order. With three entries, the second lacking a name, the
        // result is two projects and rejected at 1. Repeated ids are not filtered here.
        if (auto p = decodeProject(entry))
            out.projects.append(*p);
        else
            ++out.rejected;
    }
    return out;
}

} // namespace ProjectList
