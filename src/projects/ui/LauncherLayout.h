#pragma once
// The launcher's geometry and texts as plain functions: the grid of project tiles (columns,
// tile rectangles, the tiles a viewport shows), a card's inner areas, and the
// messages of the launcher's banners, alerts and panels. No widgets; sizes in logical pixels.
#include "projects/Project.h"
#include "projects/ProjectStore.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <functional>
#include <optional>

namespace LauncherLayout {

constexpr qreal cardMinWidth = 324;
constexpr qreal cardMaxWidth = 396;
constexpr qreal cardSpacing = 16;
constexpr qreal gridPadding = 24;

// The number of columns for a content area this wide: at least 1, one more for every
// further 340 px of room.
int gridColumns(qreal width);
// The width of each column: the room shared out, kept between the minimum and maximum.
qreal columnWidth(qreal width, int columns);

struct Grid {
    QList<QRectF> tiles;       // one per tile, in list order
    qreal contentHeight = 0;   // padding included
};
// Lays out tiles of the given heights row by row, rows as high as their highest tile, each
// tile centred in its row; the columns are centred in the width.
Grid layoutGrid(qreal width, const QList<qreal>& tileHeights);
// The tiles that intersect a rectangle (a scrolled viewport), in list order.
QList<int> tilesIn(const Grid& grid, const QRectF& rect);

// A card's areas, in the card's own coordinates.
constexpr qreal thumbnailHeight = 234;
constexpr qreal infoPadding = 8;
constexpr qreal backUpReserve = 100;
constexpr qreal badgeInset = 6;
constexpr QSizeF backUpButtonSize { 90, 28 };
constexpr qreal backUpButtonInset = 12;

struct Card {
    QRectF thumbnail;
    QRectF info;         // the text column, inside its padding and clear of the Back Up button
    QRectF pill;         // top-leading corner of the thumbnail
    QRectF badge;        // bottom centre of the thumbnail
    QRectF backUpButton; // bottom-trailing corner of the card
};
Card cardAreas(const QSizeF& cardSize, const QSizeF& pillSize, const QSizeF& badgeSize, bool reservesBackUp);

// Texts.
// "3 projects aren't backed up to Drive." (n as plain digits; "your backup drive" without one)
QString backupBannerText(qsizetype count, const std::optional<QString>& volumeName);
// The Back Up button's help text.
QString backUpHelp(const std::optional<QString>& volumeName);
// The relink panel's message, for a folder that is there or is gone.
QString relinkMessage(const QString& projectName, bool folderExists);
// The "Folder Already in Use" alert's message.
QString folderInUseMessage(const QString& chosenFolderPath, const QString& otherProjectName);
// The remove confirmation's title.
QString removeTitle(const std::optional<QString>& projectName);
// The camera-card banner's first line.
QString cardInsertedText(const QString& volumeName);
// A typed name with white space other than line breaks trimmed from both ends.
QString trimmedName(const QString& text);
// The alert that tells what became of a project list that could not be read.
struct Alert {
    QString title;
    QString message;
    QString details;
};
Alert listNoticeAlert(const ProjectStore::ListNotice& notice);

} // namespace LauncherLayout
