#pragma once
// Finds the external RAW editor that exported images are handed to, and opens files with it.
// The user may name one under "lightroomManualOverridePath" (an executable or a ".desktop"
// file); otherwise one search, off the main thread and bounded in time, looks through PATH and
// the XDG application folders for a list of editors. Main thread, except the search.
#include "library/ExportManager.h"
#include "platform/Observable.h"
#include "platform/Scheduler.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class UserDefaults;

using OptionalString = std::optional<QString>;

class LightroomDetector : public QObject {
    Q_OBJECT
    VT_PUBLISHED_DISTINCT(OptionalString, appURL, setAppURL)
    VT_PUBLISHED_DISTINCT(bool, isSearching, setIsSearching, false)

public:
    static constexpr const char* overrideKey = "lightroomManualOverridePath";
    static constexpr qint64 searchBoundMs = 5000;

    // Where a search looks.
    struct Environment {
        QStringList editors { QStringLiteral("darktable"), QStringLiteral("rawtherapee") };
        QStringList pathDirs;        // PATH, in order
        QStringList applicationDirs; // "<XDG data dir>/applications", user's first
        static Environment system();
    };
    using Search = std::function<std::optional<QString>(std::stop_token)>;

    // The detector of the application: the standard user defaults, the shared scheduler and a
    // search of the system's environment.
    static LightroomDetector& shared();

    // Reads the override once, now; a path that is not a usable editor is ignored.
    LightroomDetector(UserDefaults& defaults, std::shared_ptr<Scheduler> scheduler, Search search);

    // Starts a search unless an editor is known or a search runs. Returns at once; the result is
    // published on the main thread, or nothing when the search has not ended within the bound.
    void detect();

    // The first editor found: for each name in order, an executable of that name in PATH, then
    // a desktop entry named "<name>.desktop" or "….<name>.desktop" (any case) in the
    // application folders. Only usable hits count. Stops early once stop is requested.
    static std::optional<QString> search(const Environment& environment, std::stop_token stop);

    // An executable regular file, or a valid desktop entry.
    static bool isUsableApp(const QString& path);

    // Installs the shared detector as the image store's editor hand-off.
    static void installAsEditor();

private:
    void finishSearch(quint64 generation, const std::optional<QString>& found);

    std::shared_ptr<Scheduler> m_scheduler;
    Search m_search;
    std::stop_source m_stop;
    ScheduledTaskPtr m_bound;
    quint64 m_generation = 0;
};

namespace ExportManager {
// Opens the files with the editor: a desktop entry's Exec rules, or the executable with one
// argument per file. Never through a shell. True when every process started.
bool openInLightroom(const QStringList& files, const QString& lightroomAppURL);
} // namespace ExportManager
