#pragma once
// The design constants every screen draws with: shared colours, the five label colours and
// four type styles, and the light and dark palettes of the application.
//
// Colours that belong to the desktop (accent, window background, text) are read from the
// palette in effect at each call, so they follow the scheme the application shows; the accent
// is the desktop's highlight colour, taken once when the application's palette is first
// built. Fonts are created once, on first use. Main thread only.
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

namespace Theme {

enum class Scheme { light, dark };

// The scheme the application shows now (from the palette in effect).
Scheme scheme();
// The desktop's own scheme, judged from the palette the platform gave the application.
Scheme desktopScheme();
// The palette of a scheme with the given accent colour.
QPalette palette(Scheme scheme, const QColor& accent);
// Makes the application show a scheme: one style and palette for every window.
void apply(Scheme scheme);

namespace Colors {
// The desktop's accent colour: active and selected controls.
QColor accent();
// The selected grid cell's outline: white.
QColor selectionStroke();
// Thin border of tiles and panels laid over images: white at 0.12.
QColor borderOnImage();
// Fill of pill badges over thumbnails: black at 0.45.
QColor pillFillOnImage();
// Raised surfaces: the window background of the scheme in effect.
QColor surfaceElevated();
// Text over images: white.
QColor textOnImage();
// Background of WarningBanner: the primary text colour at 0.05.
QColor warningBg();

// The foreground styles of the scheme in effect.
QColor primaryText();
QColor secondaryText();
// Behind read-only text areas, and the thin lines that separate areas.
QColor textBackground();
QColor separator();

// The colour of a label name: "Red", "Yellow", "Green", "Blue", "Purple" (exact case);
// any other name, the empty one included, gives standardGray().
QColor label(const QString& name);
QColor standardGray();

// The desktop's system red, orange and green, in their light or dark shade for the scheme in
// effect: stage marks, warning signs, tags.
QColor systemRed();
QColor systemOrange();
QColor systemGreen();
} // namespace Colors

namespace Typography {
// All four are the system font, semibold; sizes in logical pixels.
const QFont& badge();           // 13, monospaced
const QFont& dialogTitle();     // 15
const QFont& sectionLabel();    // 11
const QFont& warningEmphasis(); // 13
// The system font at a size and weight, for one-off texts (captions, subheadlines).
QFont system(int pixelSize, QFont::Weight weight = QFont::Normal);
} // namespace Typography

} // namespace Theme
