#pragma once
// Every user setting. All but isQuickTagMode are read from the user defaults under the
// property's own name when the store is created (creating writes nothing); all but
// isQuickTagMode and previewLabelColor are written back at every assignment, also when the
// value does not change (gridSelectOnClickOnly only on a real change, with its side effects).
// Main thread only.
#include "settings/SettingsEnums.h"
#include "settings/StoredSettings.h"
#include "platform/Observable.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>

class UserDefaults;

class AppSettings : public QObject {
    Q_OBJECT

    VT_STORED(bool, isDarkMode, setIsDarkMode, "isDarkMode", true)
    VT_PUBLISHED_DISTINCT(bool, isQuickTagMode, setIsQuickTagMode, false)
    VT_STORED(bool, highResPreview, setHighResPreview, "highResPreview", false)
    VT_PUBLISHED_DISTINCT(PreviewLabelColor, previewLabelColor, setPreviewLabelColor, PreviewLabelColor::red)
    VT_STORED(ExportMode, exportMode, setExportMode, "exportMode", ExportMode::copyThenLightroom)
    VT_STORED(bool, hoverFacePreviewEnabled, setHoverFacePreviewEnabled, "hoverFacePreviewEnabled", false)
    VT_STORED(bool, gridFaceStripVisible, setGridFaceStripVisible, "gridFaceStripVisible", false)
    VT_STORED(bool, burstGroupsEnabled, setBurstGroupsEnabled, "burstGroupsEnabled", false)
    VT_STORED(bool, clickToTagInDevelop, setClickToTagInDevelop, "clickToTagInDevelop", false)
    VT_STORED(bool, mouseScrollNavigationEnabled, setMouseScrollNavigationEnabled, "mouseScrollNavigationEnabled", true)
    VT_STORED(bool, swapNavigationAxes, setSwapNavigationAxes, "swapNavigationAxes", false)
    VT_STORED(GridClickAction, gridClickAction, setGridClickAction, "gridClickAction", GridClickAction::tag)
    VT_STORED(GridRightClickAction, gridRightClickAction, setGridRightClickAction, "gridRightClickAction",
        GridRightClickAction::sameAsLeftClick)
    VT_STORED(GridDoubleClickAction, gridDoubleClickAction, setGridDoubleClickAction, "gridDoubleClickAction",
        GridDoubleClickAction::develop)
    VT_STORED(bool, dualDisplayPreviewOnClickOnly, setDualDisplayPreviewOnClickOnly, "dualDisplayPreviewOnClickOnly", false)

    // Switching it on saves the hover-preview and click-action settings and turns both off;
    // switching it off restores them. Assigning the current value does nothing.
    Q_PROPERTY(bool gridSelectOnClickOnly READ gridSelectOnClickOnly WRITE setGridSelectOnClickOnly NOTIFY gridSelectOnClickOnlyChanged)

    VT_STORED(bool, stickyFilterOnRatingChange, setStickyFilterOnRatingChange, "stickyFilterOnRatingChange", false)
    VT_STORED(bool, repeatKeyClearsRatingColour, setRepeatKeyClearsRatingColour, "repeatKeyClearsRatingColour", true)
    VT_STORED(bool, autoAdvanceAfterSelection, setAutoAdvanceAfterSelection, "autoAdvanceAfterSelection", false)
    VT_STORED(bool, gridAutoAdvanceAfterSelection, setGridAutoAdvanceAfterSelection, "gridAutoAdvanceAfterSelection", false)
    VT_STORED(double, rememberedZoomFactor, setRememberedZoomFactor, "rememberedZoomFactor", 1.5)
    VT_STORED(bool, showCullOverlay, setShowCullOverlay, "showCullOverlay", true)
    VT_STORED(qint64, gridNumRows, setGridNumRows, "gridNumRows", 5)
    VT_STORED(bool, zenAmbientAudioEnabled, setZenAmbientAudioEnabled, "zenAmbientAudioEnabled", false)
    VT_STORED(AmbientSound, zenAmbientSound, setZenAmbientSound, "zenAmbientSound", AmbientSound::dreamingRelaxation)
    VT_STORED(double, zenAmbientVolume, setZenAmbientVolume, "zenAmbientVolume", 0.4)
    VT_STORED(bool, zenAutoAdvanceEnabled, setZenAutoAdvanceEnabled, "zenAutoAdvanceEnabled", true)
    VT_STORED(bool, inactivityNudgeEnabled, setInactivityNudgeEnabled, "inactivityNudgeEnabled", false)
    VT_STORED(qint64, inactivityNudgeSeconds, setInactivityNudgeSeconds, "inactivityNudgeSeconds", 300)
    VT_STORED(QString, inactivityNudgeMessage, setInactivityNudgeMessage, "inactivityNudgeMessage",
        QStringLiteral("Still culling?"))
    VT_STORED(KlaxonSound, inactivityNudgeKlaxon, setInactivityNudgeKlaxon, "inactivityNudgeKlaxon", KlaxonSound::klaxon1)

public:
    // The ranges the controls offer; stored values outside them are clamped when read. A nudge
    // delay of 0 (0:00 on the stepper) means no nudge, wherever it is set or read.
    static constexpr qint64 kMinGridRows = 2, kMaxGridRows = 5;
    static constexpr double kMinZoomFactor = 0.1, kMaxZoomFactor = 8.0;
    static constexpr qint64 kMinNudgeSeconds = 0, kMaxNudgeSeconds = 3599;

    // The keys that exist only while gridSelectOnClickOnly is on.
    static constexpr const char* savedHoverFaceKey = "gridSelectOnClickOnly.savedHoverFace";
    static constexpr const char* savedClickActionKey = "gridSelectOnClickOnly.savedClickAction";

    // Reads every setting from `defaults` (the application passes UserDefaults::standard()).
    explicit AppSettings(UserDefaults& defaults, QObject* parent = nullptr);

    bool gridSelectOnClickOnly() const { return m_gridSelectOnClickOnly; }
    void setGridSelectOnClickOnly(bool value);
    Q_SIGNAL void gridSelectOnClickOnlyChanged();

    // A setting could not be written to disk (it keeps its value for this run), reported when
    // the background write fails; the shell tells the user.
    Q_SIGNAL void writeFailed(const QString& key);

private:
    void write(const QString& key, const QVariant& value);
    void remove(const QString& key);
    void store(const QString& key, bool value);
    void store(const QString& key, qint64 value);
    void store(const QString& key, double value);
    void store(const QString& key, const QString& value);
    template <RawValueEnum E>
    void store(const QString& key, E value) { store(key, toString(value)); }

    UserDefaults& m_defaults;
    QSet<QString> m_writtenKeys; // keys this object stored, whose failed writes it reports
    bool m_gridSelectOnClickOnly = false;
};
