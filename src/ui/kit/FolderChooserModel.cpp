/*
 * Fills a flat list of folder names from reads that answer through callbacks. show() and
 * prefetch() both go through request(), which numbers each read; its answer comes back to
 * answered(), which stores the listing and passes it to the rows only if that folder is still the
 * shown one. Links are then asked about one by one and join the listing through linkAnswered().
 * The read numbers keep a late answer from overwriting a newer one.
 */
#include "ui/kit/FolderChooserModel.h"

#include "platform/DriveQueue.h"
#include "platform/FolderCheck.h"

#include <QPointer>
#include <algorithm>

namespace {

QString joined(const QString& folder, const QString& name)
{
    // Only the root ends in a slash among clean paths: "/" and "usr" give "/usr", "/usr" and "lib"
    // give "/usr/lib".
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QStringList visibleNames(const QStringList& names)
{
    QStringList out;
    for (const QString& name : names)
        if (!FolderListing::isHidden(name))
            out << name;
    return out;
}

} // namespace

FolderChooserModel::Reads FolderChooserModel::driveReads(QObject* context)
{
    // The closures outlive this call, so they hold the context weakly; a read asked for after it
    // is destroyed returns without starting anything.
    QPointer<QObject> target(context);
    Reads reads;
    reads.list = [target](const QString& folder, ListAnswer answer) {
        if (!target)
            return;
        DriveQueue::run(target, folder, [folder] { return FolderListing::read(folder); },
                        [answer = std::move(answer)](const FolderListing::Result& result) { answer(result); });
    };
    reads.isFolder = [target](const QString& path, std::function<void(bool)> answer) {
        if (!target)
            return;
        FolderCheck::check(target, path, -1,
                           [answer = std::move(answer)](const FolderCheck::Answer& a) { answer(a.answered && a.error == 0); });
    };
    return reads;
}

FolderChooserModel::FolderChooserModel(Reads reads, QObject* parent)
    : QAbstractListModel(parent)
    , m_reads(std::move(reads))
{
}

void FolderChooserModel::show(const QString& folder)
{
    const bool changed = folder != m_shown;
    m_shown = folder;
    // m_shown has to be set before this call: the answer may arrive inside it, and answered()
    // compares its folder with m_shown to decide whether to fill the rows.
    request(folder);
    if (!m_reading.contains(folder)) {
        // Answered at once (the answer set the rows and the state), or nothing can read it.
        if (changed)
            emit stateChanged();
        return;
    }
    // Waiting while the read is under way, with the rows of an earlier listing if there was one.
    // The state is set before the rows change, so that whoever hears of the new rows reads the
    // new folder's state.
    m_state = State::waiting;
    m_error = 0;
    if (changed) {
        const auto it = m_listings.constFind(folder);
        // A folder without a usable listing starts with no rows, so the previous folder's names
        // don't stay under the new one.
        setRows(it != m_listings.constEnd() && it->error == 0 ? visibleNames(it->names) : QStringList());
    }
    emit stateChanged();
}

void FolderChooserModel::prefetch(const QString& folder)
{
    if (!folder.isEmpty())
        request(folder);
}

void FolderChooserModel::request(const QString& folder)
{
    if (folder.isEmpty() || m_reading.contains(folder) || !m_reads.list)
        return;
    const quint64 serial = ++m_serial;
    // Noted before the read starts, because an answer that comes at once removes the entry; noted
    // afterwards, the folder would count as being read for good and never be read again.
    m_reading.insert(folder, serial);
    QPointer<FolderChooserModel> self(this);
    m_reads.list(folder, [self, folder, serial](const FolderListing::Result& result) {
        if (self)
            self->answered(folder, serial, result);
    });
}

void FolderChooserModel::answered(const QString& folder, quint64 serial, const FolderListing::Result& result)
{
    // Serials start at 1, so the 0 that value() gives for an unknown folder matches no read.
    if (m_reading.value(folder) == serial)
        m_reading.remove(folder);
    Listing& listing = m_listings[folder];
    if (listing.serial > serial)
        return; // a later read of the folder answered first
    // A failed read replaces the names with an empty list but keeps its serial, so an older answer
    // still can't take its place.
    listing = Listing { result.error, result.error == 0 ? result.folders : QStringList(), serial };
    keep(folder);
    for (const FolderListing::Link& link : result.links) {
        if (!m_reads.isFolder)
            break;
        QPointer<FolderChooserModel> self(this);
        // The serial goes along with the question, so that the reply can be matched to the listing
        // the link came from.
        m_reads.isFolder(link.target, [self, folder, serial, name = link.name](bool isFolder) {
            if (self)
                self->linkAnswered(folder, serial, name, isFolder);
        });
    }
    if (folder == m_shown) {
        setRows(visibleNames(listing.names));
        setState(result.error == 0 ? State::listed : State::failed, result.error);
    }
    // Sent for failed reads too; a listener learns which it was from known().
    emit listed(folder);
}

void FolderChooserModel::linkAnswered(const QString& folder, quint64 serial, const QString& name, bool isFolder)
{
    const auto it = m_listings.find(folder);
    if (!isFolder || it == m_listings.end() || it->serial != serial || it->names.contains(name))
        return; // a later listing of the folder has its own links to look at
    it->names << name;
    // Sorted again because the link's name was appended at the end, whatever its place in the
    // display order.
    FolderListing::sortForDisplay(it->names);
    if (folder == m_shown)
        setRows(visibleNames(it->names));
    emit listed(folder);
}

void FolderChooserModel::keep(const QString& folder)
{
    // Moving the folder to the end makes the order one of latest answers: a folder read again is
    // dropped later than one read once. With 64 kept, the answer for a 65th pushes out the oldest.
    m_kept.removeAll(folder);
    m_kept << folder;
    while (m_kept.size() > kKeptListings) {
        const QString old = m_kept.takeFirst();
        // The shown folder's listing is spared, since a link's answer may still have to be added
        // to it.
        if (old != m_shown)
            m_listings.remove(old);
    }
}

std::optional<QStringList> FolderChooserModel::known(const QString& folder) const
{
    const auto it = m_listings.constFind(folder);
    // A folder that was read and holds no folders gives an empty list, which is not the same as
    // nullopt.
    if (it == m_listings.constEnd() || it->error != 0)
        return std::nullopt;
    return it->names;
}

void FolderChooserModel::setRows(const QStringList& visible)
{
    // A reset makes a view drop its selection and current row, so a new read that finds the same
    // names must not cause one.
    if (visible == m_rows)
        return;
    // A changed listing is one reset: the view keeps no row of the old one by mistake.
    beginResetModel();
    m_rows = visible;
    endResetModel();
}

void FolderChooserModel::setState(State state, int error)
{
    if (state == m_state && error == m_error)
        return;
    // Both values are in place before the signal, so a listener that asks for state() and error()
    // gets a matching pair.
    m_state = state;
    m_error = error;
    emit stateChanged();
}

QString FolderChooserModel::nameAt(int row) const { return row >= 0 && row < m_rows.size() ? m_rows.at(row) : QString(); }

// A row out of range has an empty name and therefore an empty path, never the shown folder's own
// path.
QString FolderChooserModel::pathAt(int row) const
{
    const QString name = nameAt(row);
    return name.isEmpty() ? QString() : joined(m_shown, name);
}

int FolderChooserModel::rowNamed(const QString& name) const { return int(m_rows.indexOf(name)); }

// A valid parent is a row, and rows in a flat list have no children.
int FolderChooserModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant FolderChooserModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return m_rows.at(index.row());
    case PathRole:
        return pathAt(index.row());
    case Qt::ToolTipRole:
        return pathAt(index.row());
    case Qt::DecorationRole:
        return m_icon.isNull() ? QVariant() : QVariant(m_icon);
    default:
        return {};
    }
}
