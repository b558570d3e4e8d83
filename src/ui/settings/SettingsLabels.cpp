/*
 * Turns tabs, stored choices and byte counts into the words shown on the settings sheet. The three
 * click enumerations go through their raw strings into one shared table, so a mark reads the same
 * in each of them; the other overloads choose their text directly or ask KeyBindings. Nothing here
 * changes a setting.
 */
#include "ui/settings/SettingsLabels.h"

#include <QHash>
#include <QLocale>

namespace SettingsLabels {

QString tabTitle(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general: return QStringLiteral("General");
    case SettingsTab::keyBindings: return QStringLiteral("Key Bindings");
    case SettingsTab::adhdMode: return QStringLiteral("ADHD Mode");
    case SettingsTab::backup: return QStringLiteral("Backup");
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn about a tab left out.
    return {};
}

int tabButtonWidth(SettingsTab tab)
{
    // The two longer titles get 104 px, the others 84.
    return tab == SettingsTab::keyBindings || tab == SettingsTab::adhdMode ? 104 : 84;
}

namespace {

// The label of a mark shared by the three click enumerations (by raw value).
QString markLabel(const QString& raw)
{
    // Built once, on the first call. The keys must match what toString() gives for the click
    // actions.
    static const QHash<QString, QString> labels {
        { QStringLiteral("sameAsLeftClick"), QStringLiteral("Remove Selection/Tag") },
        { QStringLiteral("develop"), QStringLiteral("Develop View") },
        { QStringLiteral("preview"), QStringLiteral("Preview") },
        { QStringLiteral("none"), QStringLiteral("Do Nothing") },
        { QStringLiteral("tag"), QStringLiteral("Tag") },
        { QStringLiteral("reject"), QStringLiteral("Reject") },
        { QStringLiteral("star0"), QStringLiteral("No Stars") },
        { QStringLiteral("star1"), QStringLiteral("1 Star") },
        { QStringLiteral("star2"), QStringLiteral("2 Stars") },
        { QStringLiteral("star3"), QStringLiteral("3 Stars") },
        { QStringLiteral("star4"), QStringLiteral("4 Stars") },
        { QStringLiteral("star5"), QStringLiteral("5 Stars") },
        { QStringLiteral("red"), QStringLiteral("Red") },
        { QStringLiteral("yellow"), QStringLiteral("Yellow") },
        { QStringLiteral("green"), QStringLiteral("Green") },
        { QStringLiteral("blue"), QStringLiteral("Blue") },
        { QStringLiteral("purple"), QStringLiteral("Purple") },
        { QStringLiteral("doNothing"), QStringLiteral("Do Nothing") },
    };
    // A raw value without an entry is shown as it is, not as an empty label.
    return labels.value(raw, raw);
}

} // namespace

QString label(GridClickAction action) { return markLabel(toString(action)); }
QString label(GridRightClickAction action) { return markLabel(toString(action)); }
QString label(GridDoubleClickAction action) { return markLabel(toString(action)); }

QString label(KlaxonSound sound)
{
    // Any value other than klaxon1 reads "Klaxon 2", so a third sound needs its own case.
    return sound == KlaxonSound::klaxon1 ? QStringLiteral("Klaxon 1") : QStringLiteral("Klaxon 2");
}

QString label(KeyBindings::Action action)
{
    return KeyBindings::title(action);
}

QString fileSizeText(qint64 bytes)
{
    // Negative counts are shown as zero. SI units count in thousands, so 1,200,000 bytes give 1.2
    // MB, with the decimal sign of the system's locale.
    return QLocale::system().formattedDataSize(qMax<qint64>(bytes, 0), 1, QLocale::DataSizeSIFormat);
}

} // namespace SettingsLabels
