/*
 * Paints one project tile from state held elsewhere and turns mouse input into signals. The
 * setters store a value and call update() only when it differs; paintEvent then reads the project,
 * the store's cover cache and the backup monitor afresh, so a change in the cache or monitor shows
 * at the next repaint. Painting and tooltip hit-testing both get their rectangles from
 * LauncherLayout::cardAreas, fed with pill and badge sizes measured here. Those size functions and
 * the drawing code share fonts, paddings and symbol widths, which must be changed together.
 */
#include "projects/ui/ProjectCard.h"

#include "projects/ProjectStore.h"
#include "projects/ui/LauncherLayout.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Theme.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QToolTip>
#include <cmath>

namespace {

QColor withAlpha(QColor c, qreal alpha)
{
    // Scales the alpha the colour already has instead of replacing it: a colour at 0.5 with alpha
    // 0.4 comes out at 0.2.
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

QFont nameFont() { return Theme::Typography::system(15, QFont::Medium); }
QFont countsFont() { return Theme::Typography::system(14); }
QFont pillFont() { return Theme::Typography::system(11, QFont::Medium); }
QFont badgeFont() { return Theme::Typography::system(11, QFont::Medium); }

// Used both when measuring the pill and badge and when placing their text, so the text fits the
// measured width.
constexpr qreal symbolGap = 4;
const QString missingText = QStringLiteral("Missing");

// Width is 8 padding, 11 symbol, 4 gap, the text and 8 padding, so 31 plus the text. Height is the
// taller of symbol and text plus 4 above and below. paintEvent takes the same paddings off again.
QSizeF badgeSize()
{
    const QFontMetricsF fm(badgeFont());
    return { 8 + 11 + symbolGap + fm.horizontalAdvance(missingText) + 8, std::max<qreal>(11, fm.height()) + 8 };
}

// The abbreviated form of the locale's long date format: no weekday, short month names.
QString abbreviatedDateFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Matches only a run of four d's, so the day number (d or dd) stays. The first branch takes
    // punctuation after the weekday, the second a comma before it: "dddd, d MMMM yyyy" becomes "d
    // MMMM yyyy", and "yyyy MMMM d, dddd" loses ", dddd".
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*|\\s*,?\\s*d{4}"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

} // namespace

namespace ProjectCounts {

QString summary(qint64 tagged, qint64 total, const QLocale& locale)
{
    auto fmt = [&](qint64 n) {
        const QString text = locale.toString(n);
        // An empty text from the locale falls back to plain digits, so a number stands before each
        // word.
        return text.isEmpty() ? QString::number(n) : text;
    };
    return fmt(tagged) + QStringLiteral(" tagged \u00B7 ") + fmt(total) + QStringLiteral(" total");
}

} // namespace ProjectCounts

namespace BackupPill {

using State = BackupMonitor::PillState;

QString symbol(State state)
{
    // With no default branch, compilers that check enum switches can point here when a state is
    // added. A value outside the cases gets the unknown look, as in label and colour.
    switch (state) {
    case State::backedUp: return QStringLiteral("checkmark");
    case State::notBackedUp: return QStringLiteral("xmark");
    case State::unknown: break;
    }
    return QStringLiteral("questionmark");
}

QString label(State state)
{
    switch (state) {
    case State::backedUp: return QStringLiteral("Backed up");
    case State::notBackedUp: return QStringLiteral("Not backed up");
    case State::unknown: break;
    }
    return QStringLiteral("Backup unknown");
}

QColor colour(State state)
{
    switch (state) {
    case State::backedUp: return Theme::Colors::systemGreen();
    case State::notBackedUp: return Theme::Colors::systemRed();
    case State::unknown: break;
    }
    return Theme::Colors::standardGray();
}

QString formattedDate(const QDateTime& date, const QLocale& locale)
{
    // Converted once, before splitting, so date and time belong to the same zone: 23:30 UTC on the
    // 16th reads 00:30 on the 17th at UTC+1.
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), abbreviatedDateFormat(locale)) + QStringLiteral(", ") +
           locale.toString(local.time(), QLocale::ShortFormat);
}

// The unknown state adds a line but doesn't replace the history, so a disconnected drive still
// shows its last known backup below the notice.
QString tooltip(State state, const std::optional<ProjectBackupRecord>& record, const QLocale& locale)
{
    QStringList lines;
    if (state == State::unknown)
        lines << QStringLiteral("Can't check right now \u2014 the backup drive or this project's folder isn't connected.");
    // A record without a date counts as never backed up, even if it carries a file count.
    if (record && record->lastBackupAt) {
        QString line = QStringLiteral("Last backed up ") + formattedDate(*record->lastBackupAt, locale);
        if (record->lastBackupFileCount)
            line += QStringLiteral(" \u00B7 ") + locale.toString(*record->lastBackupFileCount) + QStringLiteral(" files");
        lines << line;
    } else {
        lines << QStringLiteral("Never backed up to this drive.");
    }
    return lines.join(QLatin1Char('\n'));
}

// The width follows the state's label (30 plus the text), so callers must pass the state they are
// going to draw.
QSizeF size(State state)
{
    const QFontMetricsF fm(pillFont());
    return { 8 + 10 + symbolGap + fm.horizontalAdvance(label(state)) + 8, std::max<qreal>(10, fm.height()) + 8 };
}

} // namespace BackupPill

ProjectCard::ProjectCard(ProjectStore& projectStore, BackupMonitor& backup, QWidget* parent)
    : QWidget(parent)
    , m_projectStore(projectStore)
    , m_backup(backup)
{
    // Without this attribute Qt doesn't repaint the card when the pointer enters or leaves;
    // nothing painted here depends on hovering.
    setAttribute(Qt::WA_Hover, false);
}

void ProjectCard::setProject(const Project& project)
{
    // An equal project causes no repaint, so setting the same project again doesn't bring a newly
    // cached cover to the screen.
    if (m_project == project)
        return;
    m_project = project;
    setAccessibleName(project.name);
    update();
}

void ProjectCard::setSelected(bool selected)
{
    if (m_isSelected == selected)
        return;
    m_isSelected = selected;
    update();
}

void ProjectCard::setFolderExists(bool exists)
{
    if (m_folderExists == exists)
        return;
    m_folderExists = exists;
    update();
}

qreal ProjectCard::heightFor(const Project& project)
{
    // Must add up to what paintEvent draws: the same fonts, and the same gap of 2 above the counts
    // line.
    qreal h = LauncherLayout::thumbnailHeight + 2 * LauncherLayout::infoPadding + QFontMetricsF(nameFont()).height();
    // Tests whether a total is known, not its size: a total of 0 still gets its line, as in
    // countsText.
    if (project.totalCount)
        h += 2 + QFontMetricsF(countsFont()).height();
    // Rounded up so fractional font heights don't cut the last line.
    return std::ceil(h);
}

// A null image stands for "no cover"; placeholderSymbol and paintEvent both branch on it.
QImage ProjectCard::thumbnail() const { return m_projectStore.thumbnailCache().value(m_project.id); }

QString ProjectCard::placeholderSymbol() const
{
    if (!thumbnail().isNull())
        return {};
    return m_folderExists ? QStringLiteral("photo.stack") : QStringLiteral("questionmark.folder");
}

bool ProjectCard::showsPill() const { return m_backup.isEnabled() && m_backup.destination().has_value(); }

std::optional<QString> ProjectCard::countsText() const
{
    if (!m_project.totalCount)
        return std::nullopt;
    // An unknown tagged count is shown as 0 once the total is known.
    return ProjectCounts::summary(m_project.taggedCount.value_or(0), *m_project.totalCount);
}

bool ProjectCard::reservesBackUpRoom() const { return m_backup.showsBackUpButton(m_project); }

// Gives a rectangle even while no pill is shown, so ask showsPill first, as event() does.
QRectF ProjectCard::pillRect() const
{
    return LauncherLayout::cardAreas(size(), BackupPill::size(m_backup.pillState(m_project)), badgeSize(), false).pill;
}

QRectF ProjectCard::infoRect() const
{
    return LauncherLayout::cardAreas(size(), {}, {}, reservesBackUpRoom()).info;
}

void ProjectCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    const BackupMonitor::PillState state = m_backup.pillState(m_project);
    const LauncherLayout::Card areas =
        LauncherLayout::cardAreas(size(), BackupPill::size(state), badgeSize(), reservesBackUpRoom());
    const QColor accent = Theme::Colors::accent();

    // Card background and outline.
    QPainterPath card;
    const qreal line = m_isSelected ? 2.0 : 0.5;
    // A pen is centred on its path, so the path is inset by half the line width: the 2-wide
    // selected outline moves in by 1 and stays wholly inside the widget.
    card.addRoundedRect(QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2), 10, 10);
    p.fillPath(card, m_isSelected ? withAlpha(accent, 0.15) : palette().color(QPalette::Base));

    // Cover area.
    QPainterPath thumbShape;
    thumbShape.addRoundedRect(areas.thumbnail, 8, 8);
    p.fillPath(thumbShape, palette().color(QPalette::Window));
    const QImage cover = thumbnail();
    if (!cover.isNull()) {
        p.save();
        p.setClipPath(thumbShape);
        const QSizeF logical = cover.deviceIndependentSize();
        // The larger ratio fills the area and lets the clip cut the excess. A 600 by 300 cover in
        // a 300 by 200 area scales by 0.667 to 400 by 200, losing 50 on each side.
        const qreal scale = std::max(areas.thumbnail.width() / logical.width(), areas.thumbnail.height() / logical.height());
        const QSizeF drawn = logical * scale;
        const QRectF target(areas.thumbnail.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
        p.drawImage(target, cover);
        // Drops the clip, which would otherwise cut off the name, counts and outline drawn later.
        p.restore();
    } else {
        Icons::paint(&p, placeholderSymbol(), areas.thumbnail.center(), 32,
                     withAlpha(Theme::Colors::secondaryText(), 0.4));
    }

    // Drawn after the cover so the pill lies on top of it. The symbol is placed by its centre,
    // hence 5, half its width of 10; the text starts 14 in, past symbol and gap.
    if (showsPill()) {
        QPainterPath capsule;
        capsule.addRoundedRect(areas.pill, areas.pill.height() / 2, areas.pill.height() / 2);
        p.fillPath(capsule, withAlpha(BackupPill::colour(state), 0.9));
        const QRectF content = areas.pill.adjusted(8, 4, -8, -4);
        Icons::paint(&p, BackupPill::symbol(state), QPointF(content.left() + 5, content.center().y()), 10, Qt::white,
                     QFont::Bold);
        p.setFont(pillFont());
        p.setPen(Qt::white);
        p.drawText(content.adjusted(10 + symbolGap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, BackupPill::label(state));
    }

    if (showsMissingBadge()) {
        QPainterPath badge;
        badge.addRoundedRect(areas.badge, 4, 4);
        p.fillPath(badge, withAlpha(Theme::Colors::systemOrange(), 0.85));
        const QRectF content = areas.badge.adjusted(8, 4, -8, -4);
        Icons::paint(&p, QStringLiteral("exclamationmark.triangle.fill"), QPointF(content.left() + 5.5, content.center().y()),
                     11, Qt::white);
        p.setFont(badgeFont());
        p.setPen(Qt::white);
        p.drawText(content.adjusted(11 + symbolGap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, missingText);
    }

    // Name and counts.
    const QRectF info = areas.info;
    const QFontMetricsF nameMetrics(nameFont());
    p.setFont(nameFont());
    p.setPen(Theme::Colors::primaryText());
    const QRectF nameRect(info.left(), info.top(), info.width(), nameMetrics.height());
    // Elided to the available width, so a long name ends in an ellipsis instead of running out of
    // its area.
    p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
               nameMetrics.elidedText(m_project.name, Qt::ElideRight, info.width()));
    if (const auto counts = countsText()) {
        const QFontMetricsF countsMetrics(countsFont());
        p.setFont(countsFont());
        p.setPen(withAlpha(Theme::Colors::secondaryText(), 0.8));
        const QRectF countsRect(info.left(), nameRect.bottom() + 2, info.width(), countsMetrics.height());
        p.drawText(countsRect, Qt::AlignLeft | Qt::AlignVCenter,
                   countsMetrics.elidedText(*counts, Qt::ElideRight, info.width()));
    }

    // Stroked last so that no fill covers the outline.
    p.strokePath(card, QPen(m_isSelected ? accent : Theme::Colors::separator(), line));
}

void ProjectCard::mousePressEvent(QMouseEvent* event)
{
    // Other buttons emit nothing but are accepted too, which keeps the press from reaching the
    // parent widget.
    if (event->button() == Qt::LeftButton)
        emit clicked();
    event->accept();
}

void ProjectCard::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt delivers the first press of a double click as an ordinary press, so clicked comes before
    // doubleClicked and the card is selected before it is opened.
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
    event->accept();
}

void ProjectCard::contextMenuEvent(QContextMenuEvent* event)
{
    emit contextMenuRequested(event->globalPos());
    event->accept();
}

bool ProjectCard::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // Only the pill has a help text. Passing its rectangle makes Qt hide the text once the
        // pointer leaves it; toAlignedRect rounds outwards to cover fractional edges.
        if (showsPill() && pillRect().contains(help->pos())) {
            QToolTip::showText(help->globalPos(),
                               BackupPill::tooltip(m_backup.pillState(m_project), m_backup.record(m_project)), this,
                               pillRect().toAlignedRect());
        } else {
            // Elsewhere on the card an open text is closed and the event ignored, which lets a
            // parent widget offer its own.
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}
