#pragma once
// The texts the settings sheet shows for its tabs and for the persisted choices, and the one
// formatting of byte counts (file-size style: decimal units, as a file manager shows them).
#include "settings/KeyBindings.h"
#include "settings/SettingsEnums.h"

#include <QString>

namespace SettingsLabels {

QString tabTitle(SettingsTab tab);
// Width of the tab's button in the tab bar.
int tabButtonWidth(SettingsTab tab);

QString label(GridClickAction action);
QString label(GridRightClickAction action);
QString label(GridDoubleClickAction action);
QString label(KlaxonSound sound);

// The row label of a key-binding action (also used in the clash message).
QString label(KeyBindings::Action action);

// "0 bytes", "512 bytes", "1.2 MB", "3.4 GB".
QString fileSizeText(qint64 bytes);

} // namespace SettingsLabels
