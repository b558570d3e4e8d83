#pragma once
// The folder chooser's list: the folders inside the folder it shows, as read on that folder's
// drive lane. The model never looks at a drive itself: each listing is asked of `Reads` and
// fills in when its drive answers, however late, so a drive that stopped answering leaves its
// own folder waiting and nothing else.
//
// show() makes a folder the shown one at once: its rows as last read (when it was read before)
// and a new read of it. Answers are kept per folder (for Back, Forward and the field's
// completion); only the answer for the folder shown fills the rows, and an answer older than
// the one a folder already has is dropped. One read per folder is under way at a time: asked
// again meanwhile, the model waits for that one. Links whose target lies on another drive join
// their folder's rows once their target answered as a folder. Main thread.
#include "platform/FolderListing.h"

#include <QAbstractListModel>
#include <QHash>
#include <QIcon>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class FolderChooserModel : public QAbstractListModel {
    Q_OBJECT
public:
    using ListAnswer = std::function<void(const FolderListing::Result&)>;
    struct Reads {
        // Reads `folder` on its drive's lane; `answer` runs later on the main thread.
        std::function<void(const QString& folder, ListAnswer answer)> list;
        // Whether `path` is a folder that may be opened, asked on its drive's lane; `answer`
        // runs later on the main thread.
        std::function<void(const QString& path, std::function<void(bool)> answer)> isFolder;
    };
    // The program's reads: DriveQueue for listings, FolderCheck for link targets; answers
    // reach `context`'s thread and are dropped once it is gone.
    static Reads driveReads(QObject* context);

    enum Role { PathRole = Qt::UserRole + 1 };
    enum class State {
        waiting, // no answer yet for the shown folder (the rows are its last listing, if any)
        listed,  // the rows are the shown folder's listing
        failed,  // the shown folder could not be listed: error()
    };

    explicit FolderChooserModel(Reads reads, QObject* parent = nullptr);

    // Shows `folder` (absolute, clean) and reads it again.
    void show(const QString& folder);
    // Reads `folder` again without showing it (a completion's folder); listed() tells the answer.
    void prefetch(const QString& folder);
    // Reads the shown folder again (a folder was made in it).
    void refresh() { request(m_shown); }

    QString shownFolder() const { return m_shown; }
    State state() const { return m_state; }
    int error() const { return m_error; }
    // Whether a read of `folder` is under way.
    bool isReading(const QString& folder) const { return m_reading.contains(folder); }
    // Every folder name (hidden ones too) of `folder`'s last listing; nullopt when it was never
    // listed, or its last read failed.
    std::optional<QStringList> known(const QString& folder) const;

    // The icon of every row.
    void setIcon(const QIcon& icon) { m_icon = icon; }

    QString nameAt(int row) const;
    QString pathAt(int row) const;
    // The row of the folder named `name`; -1 when there is none.
    int rowNamed(const QString& name) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The shown folder's state changed (or the shown folder itself).
    Q_SIGNAL void stateChanged();
    // An answer for `folder` was taken in (shown or not).
    Q_SIGNAL void listed(const QString& folder);

    // How many listings are kept for folders not shown.
    static constexpr int kKeptListings = 64;

private:
    struct Listing {
        int error = 0;
        QStringList names; // every name, hidden ones too, display order
        quint64 serial = 0; // of the read that answered
    };
    void request(const QString& folder);
    void answered(const QString& folder, quint64 serial, const FolderListing::Result& result);
    void linkAnswered(const QString& folder, quint64 serial, const QString& name, bool isFolder);
    void setRows(const QStringList& visible);
    void setState(State state, int error);
    void keep(const QString& folder);

    Reads m_reads;
    QString m_shown;
    State m_state = State::waiting;
    int m_error = 0;
    QStringList m_rows; // visible names of the shown folder
    QHash<QString, Listing> m_listings;
    QStringList m_kept;             // folders of m_listings, oldest first
    QHash<QString, quint64> m_reading; // folder -> serial of the read under way
    quint64 m_serial = 0;
    QIcon m_icon;
};
