/*
 * Turns sizes, counts and names into the launcher's rectangles and sentences, with no state kept
 * between calls. layoutGrid() takes its columns from gridColumns() and their width from
 * columnWidth(), then walks the tile heights row by row; tilesIn() searches the grid it returns,
 * so its indexes follow the order of the heights passed in. The message functions choose their
 * wording by what is known: a count, a missing name, a folder that is gone.
 */
#include "projects/ui/LauncherLayout.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace LauncherLayout {

// n columns have n - 1 gaps, so one gap is added to the room before dividing by a column with its
// gap. A width of 1060 leaves 1012 between the paddings, and 1028 / 340 rounds down to 3; a width
// of 1000 gives 968 / 340, so 2.
int gridColumns(qreal width)
{
    const qreal usable = std::max<qreal>(0, width - 2 * gridPadding);
    const int n = int(std::floor((usable + cardSpacing) / (cardMinWidth + cardSpacing)));
    return std::max(1, n);
}

// The gaps come off first and the rest is split evenly. At 1060 with 3 columns that is (1012 - 32)
// / 3, about 326.7; at 1000 with 2 it would be 468, which the maximum cuts to 396. A very narrow
// window still gets 324, wider than its room.
qreal columnWidth(qreal width, int columns)
{
    columns = std::max(1, columns);
    const qreal usable = std::max<qreal>(0, width - 2 * gridPadding);
    const qreal share = (usable - cardSpacing * (columns - 1)) / columns;
    return std::clamp(share, cardMinWidth, cardMaxWidth);
}

Grid layoutGrid(qreal width, const QList<qreal>& tileHeights)
{
    Grid grid;
    const int columns = gridColumns(width);
    const qreal column = columnWidth(width, columns);
    const qreal rowWidth = columns * column + (columns - 1) * cardSpacing;
    // What the maximum width leaves over is split between the two sides: at 1000, two columns and
    // their gap take 808 of 952, so the first column starts at 24 + 72 = 96.
    const qreal left = gridPadding + std::max<qreal>(0, (width - 2 * gridPadding - rowWidth) / 2);
    qreal y = gridPadding;
    for (qsizetype start = 0; start < tileHeights.size(); start += columns) {
        const qsizetype end = std::min<qsizetype>(start + columns, tileHeights.size());
        const qreal rowHeight = *std::max_element(tileHeights.begin() + start, tileHeights.begin() + end);
        for (qsizetype i = start; i < end; ++i) {
            const qreal x = left + (i - start) * (column + cardSpacing);
            grid.tiles << QRectF(x, y + (rowHeight - tileHeights[i]) / 2, column, tileHeights[i]);
        }
        y += rowHeight + cardSpacing;
    }
    // After the last row y already includes a gap that no row follows, so it is taken off before
    // the bottom padding is added; without tiles there is no such gap.
    grid.contentHeight = tileHeights.isEmpty() ? 2 * gridPadding : y - cardSpacing + gridPadding;
    return grid;
}

QList<int> tilesIn(const Grid& grid, const QRectF& rect)
{
    QList<int> shown;
    for (qsizetype i = 0; i < grid.tiles.size(); ++i) {
        const QRectF& r = grid.tiles[i];
        // The comparisons are strict: a tile that merely touches the rectangle's edge does not
        // count.
        if (r.left() < rect.right() && rect.left() < r.right() && r.top() < rect.bottom() && rect.top() < r.bottom())
            shown << int(i);
    }
    return shown;
}

Card cardAreas(const QSizeF& cardSize, const QSizeF& pillSize, const QSizeF& badgeSize, bool reservesBackUp)
{
    Card card;
    const qreal w = cardSize.width();
    card.thumbnail = QRectF(0, 0, w, thumbnailHeight);
    // With the reserve, a card 324 wide has its text from 8 to 216 while the button starts at 222;
    // without it the text runs to 316.
    const qreal trailing = infoPadding + (reservesBackUp ? backUpReserve : 0);
    card.info = QRectF(infoPadding, thumbnailHeight + infoPadding, std::max<qreal>(0, w - infoPadding - trailing),
                       std::max<qreal>(0, cardSize.height() - thumbnailHeight - 2 * infoPadding));
    card.pill = QRectF(QPointF(badgeInset, badgeInset), pillSize);
    card.badge = QRectF(QPointF((w - badgeSize.width()) / 2, thumbnailHeight - badgeInset - badgeSize.height()),
                        badgeSize);
    card.backUpButton = QRectF(QPointF(w - backUpButtonInset - backUpButtonSize.width(),
                                       cardSize.height() - backUpButtonInset - backUpButtonSize.height()),
                               backUpButtonSize);
    return card;
}

QString backupBannerText(qsizetype count, const std::optional<QString>& volumeName)
{
    return QString::number(count) + QStringLiteral(" project") +
           (count == 1 ? QStringLiteral(" isn't") : QStringLiteral("s aren't")) + QStringLiteral(" backed up to ") +
           volumeName.value_or(QStringLiteral("your backup drive")) + QLatin1Char('.');
}

QString backUpHelp(const std::optional<QString>& volumeName)
{
    return QStringLiteral("Back up this project to ") + volumeName.value_or(QStringLiteral("your backup drive"));
}

QString relinkMessage(const QString& projectName, bool folderExists)
{
    const QString quoted = QLatin1Char('"') + projectName + QLatin1Char('"');
    if (folderExists)
        return QStringLiteral("Choose the new source folder for ") + quoted + QLatin1Char(':');
    return QStringLiteral("The folder for ") + quoted + QStringLiteral(" could not be found. Choose its new location:");
}

QString folderInUseMessage(const QString& chosenFolderPath, const QString& otherProjectName)
{
    QString path = chosenFolderPath;
    // QFileInfo::fileName() is empty for a path that ends in a slash, so trailing slashes are cut
    // first; a lone "/" stays.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return QLatin1Char('"') + QFileInfo(path).fileName() + QStringLiteral("\" is already the folder for the project \"") +
           otherProjectName + QStringLiteral("\". Remove that project first if you want to relink this one to it.");
}

Alert listNoticeAlert(const ProjectStore::ListNotice& notice)
{
    using Kind = ProjectStore::ListNotice::Kind;
    const auto quoted = [](const QString& path) { return QStringLiteral("\u201C") + path + QStringLiteral("\u201D"); };
    switch (notice.kind) {
    case Kind::unreadable:
        // Both values go into one arg() call, which fills the places in a single pass, so a "%2"
        // inside a path is not taken for a place of its own.
        return { QStringLiteral("Projects Not Loaded"), QStringLiteral("Vantelle could not read its list of projects."),
                 QStringLiteral("%1 could not be read: %2. It is left as it is and is not replaced until it can be "
                                "read; the projects you open or change meanwhile are added to it then. If it still "
                                "cannot be read when you quit, those changes are not kept.")
                     .arg(quoted(notice.path), notice.reason) };
    case Kind::keptAside:
        return { QStringLiteral("Project List Damaged"),
                 notice.reason.isEmpty()
                     ? QStringLiteral("Vantelle\u2019s list of projects was damaged and could not be read.")
                     : QStringLiteral("Vantelle\u2019s list of projects was damaged and could not be read: %1.")
                           .arg(notice.reason),
                 QStringLiteral("The damaged file was moved to %1, and a new list starts at %2. Your folders and "
                                "images are untouched: open them again to list them.")
                     .arg(quoted(notice.keptAt), quoted(notice.path)) };
    case Kind::entriesLeftOut: {
        const QString message = notice.leftOut == 1
            ? QStringLiteral("1 project in Vantelle\u2019s list could not be read and was left out.")
            : QStringLiteral("%1 projects in Vantelle\u2019s list could not be read and were left out.").arg(notice.leftOut);
        const QString details = notice.keptAt.isEmpty()
            ? QStringLiteral("No copy of the list could be kept, so %1 is left as it is and is not replaced until one "
                             "can be. If none can be kept before you quit, the changes to your projects in this "
                             "session are not kept.")
                  .arg(quoted(notice.path))
            : QStringLiteral("A copy of the whole list, the damaged entries included, was kept at %1.")
                  .arg(quoted(notice.keptAt));
        return { QStringLiteral("Some Projects Not Loaded"), message, details };
    }
    }
    return {};
}

QString removeTitle(const std::optional<QString>& projectName)
{
    return QStringLiteral("Remove \"") + projectName.value_or(QString()) + QStringLiteral("\"?");
}

QString cardInsertedText(const QString& volumeName)
{
    return QStringLiteral("Camera card \u201C") + volumeName + QStringLiteral("\u201D inserted");
}

QString trimmedName(const QString& text)
{
    // Line and paragraph separators are not blank here, so they stop the trimming: "a \n" keeps
    // its newline and the space before it.
    auto blank = [](QChar c) { return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r') && c != QChar(0x2028) && c != QChar(0x2029) && c != QChar(0x0B) && c != QChar(0x0C) && c != QChar(0x85); };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text[start]))
        ++start;
    // Stops at start, so text made of blanks alone gives an empty string, which the rename prompt
    // takes as no name.
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

} // namespace LauncherLayout
