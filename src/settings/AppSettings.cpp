/*
 * Loads the settings from the user defaults, falling back where a value is missing or unreadable,
 * and sends changes back to them. The constructor fills the members directly, while later changes
 * go through store, which turns the value into a variant and passes it to write. Both write and
 * remove note the key in m_writtenKeys; that set decides which background failures are reported
 * from here. The grid's click-only mode is the one setting that changes others, and it parks their
 * old values under two extra keys.
 */
#include "settings/AppSettings.h"

#include "platform/UserDefaults.h"

#include <algorithm>

namespace {

// The fallback covers a missing key as well as a stored value that toBool cannot read as a
// boolean.
bool readBool(const UserDefaults& d, const char* key, bool fallback)
{
    return StoredValue::toBool(d.object(QLatin1StringView(key))).value_or(fallback);
}

qint64 readInteger(const UserDefaults& d, const char* key, qint64 fallback)
{
    return StoredValue::toInteger(d.object(QLatin1StringView(key))).value_or(fallback);
}

double readDouble(const UserDefaults& d, const char* key, double fallback)
{
    return StoredValue::toDouble(d.object(QLatin1StringView(key))).value_or(fallback);
}

// The stored string, or `absent` when the key holds no string.
QString readString(const UserDefaults& d, const char* key, const QString& absent = {})
{
    return d.stringValue(QLatin1StringView(key)).value_or(absent);
}

// A key without a string is parsed as `absent`, and text that names no value of E gives
// `fallback`. For the label colour a missing key is therefore read as "Red".
template <RawValueEnum E>
E readEnum(const UserDefaults& d, const char* key, E fallback, const QString& absent = {})
{
    return fromString<E>(readString(d, key, absent), fallback);
}

} // namespace

AppSettings::AppSettings(UserDefaults& defaults, QObject* parent) : QObject(parent), m_defaults(defaults)
{
    // Writes reach the disk in the background; a failure names the keys it did not save.
    connect(&m_defaults, &UserDefaults::writeFailed, this, [this](const QStringList& keys) {
        // Other objects can write to the same defaults, so keys this object never wrote or removed
        // are passed over.
        for (const QString& key : keys)
            if (m_writtenKeys.contains(key))
                emit writeFailed(key);
    });
    const UserDefaults& d = m_defaults;
    // Not read from the defaults: each run starts with this mode off.
    m_isQuickTagMode = false;
    m_isDarkMode = readBool(d, "isDarkMode", true);
    m_highResPreview = readBool(d, "highResPreview", false);
    m_hoverFacePreviewEnabled = readBool(d, "hoverFacePreviewEnabled", false);
    m_gridFaceStripVisible = readBool(d, "gridFaceStripVisible", false);
    m_clickToTagInDevelop = readBool(d, "clickToTagInDevelop", false);
    m_burstGroupsEnabled = readBool(d, "burstGroupsEnabled", false);
    m_mouseScrollNavigationEnabled = readBool(d, "mouseScrollNavigationEnabled", true);
    m_swapNavigationAxes = readBool(d, "swapNavigationAxes", false);
    m_gridClickAction = readEnum(d, "gridClickAction", GridClickAction::tag);
    m_gridRightClickAction = readEnum(d, "gridRightClickAction", GridRightClickAction::sameAsLeftClick);
    m_repeatKeyClearsRatingColour = readBool(d, "repeatKeyClearsRatingColour", true);
    m_autoAdvanceAfterSelection = readBool(d, "autoAdvanceAfterSelection", false);
    m_gridAutoAdvanceAfterSelection = readBool(d, "gridAutoAdvanceAfterSelection", false);
    m_gridDoubleClickAction = readEnum(d, "gridDoubleClickAction", GridDoubleClickAction::develop);
    m_dualDisplayPreviewOnClickOnly = readBool(d, "dualDisplayPreviewOnClickOnly", false);
    m_gridSelectOnClickOnly = readBool(d, "gridSelectOnClickOnly", false);
    m_stickyFilterOnRatingChange = readBool(d, "stickyFilterOnRatingChange", false);
    m_previewLabelColor = readEnum(d, "previewLabelColor", PreviewLabelColor::red, QStringLiteral("Red"));
    m_exportMode = readEnum(d, "exportMode", ExportMode::copyThenLightroom);
    // Values no screen can use are clamped to the range the controls offer.
    m_rememberedZoomFactor = std::clamp(readDouble(d, "rememberedZoomFactor", 1.5), kMinZoomFactor, kMaxZoomFactor);
    m_showCullOverlay = readBool(d, "showCullOverlay", true);
    // A stored 9 becomes 5 and a stored 0 becomes 2. Only the member is corrected; the stored
    // value stays until the next assignment.
    m_gridNumRows = std::clamp(readInteger(d, "gridNumRows", 5), kMinGridRows, kMaxGridRows);
    m_zenAmbientAudioEnabled = readBool(d, "zenAmbientAudioEnabled", false);
    m_zenAmbientSound = readEnum(d, "zenAmbientSound", AmbientSound::dreamingRelaxation);
    m_zenAmbientVolume = readDouble(d, "zenAmbientVolume", 0.4);
    m_zenAutoAdvanceEnabled = readBool(d, "zenAutoAdvanceEnabled", true);
    m_inactivityNudgeEnabled = readBool(d, "inactivityNudgeEnabled", false);
    m_inactivityNudgeSeconds = std::clamp(readInteger(d, "inactivityNudgeSeconds", 300), kMinNudgeSeconds, kMaxNudgeSeconds);
    m_inactivityNudgeMessage = readString(d, "inactivityNudgeMessage", QStringLiteral("Still culling?"));
    m_inactivityNudgeKlaxon = readEnum(d, "inactivityNudgeKlaxon", KlaxonSound::klaxon1);
}

// Switches the mode together with the two settings it overrides. The early return matters:
// switching on twice would save the already disabled values over the user's own.
void AppSettings::setGridSelectOnClickOnly(bool value)
{
    if (value == m_gridSelectOnClickOnly)
        return;
    // Set before the other setters run, so code reacting to their signals already sees the new
    // mode.
    m_gridSelectOnClickOnly = value;
    store(QStringLiteral("gridSelectOnClickOnly"), value);
    if (value) {
        // Both copies must be taken before the setters below overwrite the members.
        write(QLatin1StringView(savedHoverFaceKey), m_hoverFacePreviewEnabled);
        write(QLatin1StringView(savedClickActionKey), toString(m_gridClickAction));
        setHoverFacePreviewEnabled(false);
        setGridClickAction(GridClickAction::none);
    } else {
        if (const auto hover = StoredValue::toBool(m_defaults.object(QLatin1StringView(savedHoverFaceKey))))
            setHoverFacePreviewEnabled(*hover);
        // An action chosen while the mode was on wins over the saved one. If tag was saved and the
        // action is still none, tag comes back; a missing or unknown saved name leaves none in
        // place.
        if (m_gridClickAction == GridClickAction::none) {
            const auto saved = m_defaults.stringValue(QLatin1StringView(savedClickActionKey));
            if (const auto action = saved ? fromString<GridClickAction>(*saved) : std::nullopt)
                setGridClickAction(*action);
        }
        // The copies have served their purpose; left behind, they would no longer mark the mode as
        // on.
        remove(QLatin1StringView(savedHoverFaceKey));
        remove(QLatin1StringView(savedClickActionKey));
    }
    // Sent last, so listeners find the dependent settings already switched.
    emit gridSelectOnClickOnlyChanged();
}

// A refusal by set is reported at once; a later failure on disk arrives through the handler in the
// constructor, which needs the key noted here.
void AppSettings::write(const QString& key, const QVariant& value)
{
    m_writtenKeys.insert(key);
    if (!m_defaults.set(key, value))
        emit writeFailed(key);
}

// A removal is a change to be saved as well, so its key is noted and its failure reported in the
// same way.
void AppSettings::remove(const QString& key)
{
    m_writtenKeys.insert(key);
    if (!m_defaults.remove(key))
        emit writeFailed(key);
}

// Pass the exact type: a plain character pointer would convert to bool and land here instead of in
// the QString overload, and a plain int would be ambiguous.
void AppSettings::store(const QString& key, bool value)
{
    write(key, value);
}

void AppSettings::store(const QString& key, qint64 value)
{
    write(key, qlonglong(value));
}

void AppSettings::store(const QString& key, double value)
{
    write(key, value);
}

void AppSettings::store(const QString& key, const QString& value)
{
    write(key, value);
}
