/*
 * Finds an external editor, either from a stored override or by a background search, and starts it
 * with files. A search ends through finishSearch, called by its result or by a timer, whichever
 * comes first; the generation and the searching flag make the later call harmless. The path found
 * is a program or a desktop file, and both the usability check and openInLightroom branch on that
 * suffix. The handoff at the end connects the shared detector to the image store.
 */
#include "export/LightroomDetector.h"

#include "export/DesktopEntry.h"
#include "library/ImageStore.h"
#include "platform/BackgroundWork.h"
#include "platform/ThreadPools.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Whether a desktop file's name stands for the editor: "<name>.desktop" or "<id>.<name>.desktop".
bool entryNameMatches(const QString& fileName, const QString& editor)
{
    // Expects a name that ends in the suffix, since its length is cut off unchecked. For the
    // editor "bar", "bar.desktop" and "org.foo.bar.desktop" match but "foobar.desktop" doesn't:
    // the dot is required.
    const QString base = fileName.left(fileName.size() - int(qstrlen(".desktop"))).toLower();
    const QString name = editor.toLower();
    return base == name || base.endsWith(QLatin1Char('.') + name);
}

class DetectorHandoff final : public EditorHandoff {
public:
    std::optional<QString> appURL() const override { return LightroomDetector::shared().appURL(); }
    bool open(const QStringList& files, const QString& app) override
    {
        return ExportManager::openInLightroom(files, app);
    }
};

} // namespace

LightroomDetector::Environment LightroomDetector::Environment::system()
{
    Environment env;
    env.pathDirs = DesktopEntry::pathDirs();
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation))
        env.applicationDirs << dir;
    return env;
}

LightroomDetector& LightroomDetector::shared()
{
    // The environment is read inside the function, so each search sees the PATH and folders of its
    // own time.
    static LightroomDetector* const detector = new LightroomDetector(
        UserDefaults::standard(), Scheduler::shared(),
        [](std::stop_token stop) { return search(Environment::system(), stop); });
    return *detector;
}

LightroomDetector::LightroomDetector(UserDefaults& defaults, std::shared_ptr<Scheduler> scheduler, Search search)
    : m_scheduler(std::move(scheduler))
    , m_search(std::move(search))
{
    // An override that is relative or no longer usable is passed over, leaving the path unset so
    // that detect() can still search. An accepted one makes detect() return at once.
    if (const std::optional<QString> path = defaults.stringValue(QString::fromLatin1(overrideKey))) {
        if (QFileInfo(*path).isAbsolute() && isUsableApp(*path))
            setAppURL(*path);
    }
}

void LightroomDetector::detect()
{
    if (appURL() || isSearching())
        return;
    setIsSearching(true);
    const quint64 generation = ++m_generation;
    // A stop request can't be withdrawn, so each search needs a new source; the old one may have
    // been stopped by its time limit.
    m_stop = std::stop_source();
    BackgroundWork::run(
        ThreadPools::background(), this, [search = m_search, stop = m_stop.get_token()] { return search(stop); },
        [this, generation](const std::optional<QString>& found) { finishSearch(generation, found); });
    // Ends the search for callers right away, even if the worker notices the stop request only
    // later.
    m_bound = m_scheduler->after(searchBoundMs, [this, generation] {
        m_stop.request_stop();
        finishSearch(generation, std::nullopt);
    });
}

void LightroomDetector::finishSearch(quint64 generation, const std::optional<QString>& found)
{
    // The generation rejects a result of an older search while a newer one runs; the flag rejects
    // the second ending of the same search.
    if (generation != m_generation || !isSearching())
        return; // a search that ran past its bound ends unheard
    m_bound.reset();
    // The path is set before the searching flag falls, so whoever reacts to the end of the search
    // already finds the result.
    if (found && isUsableApp(*found))
        setAppURL(found);
    setIsSearching(false);
}

std::optional<QString> LightroomDetector::search(const Environment& environment, std::stop_token stop)
{
    // Order is preference: an editor's program in PATH comes before its desktop entries, and both
    // come before the next editor. Stop requests are noticed between editors and between folders.
    for (const QString& editor : environment.editors) {
        if (stop.stop_requested())
            return std::nullopt;
        const QString program = DesktopEntry::resolveProgram(editor, environment.pathDirs);
        if (!program.isEmpty() && isUsableApp(program))
            return program;
        for (const QString& dir : environment.applicationDirs) {
            if (stop.stop_requested())
                return std::nullopt;
            // Sorted by name, so the same folder contents give the same choice.
            const QStringList names = QDir(dir).entryList({ QStringLiteral("*.desktop") }, QDir::Files, QDir::Name);
            for (const QString& name : names) {
                const QString path = dir + QLatin1Char('/') + name;
                // The name is compared first, so only files that match are opened and parsed.
                if (entryNameMatches(name, editor) && DesktopEntry::read(path))
                    return path;
            }
        }
    }
    return std::nullopt;
}

bool LightroomDetector::isUsableApp(const QString& path)
{
    if (path.endsWith(QLatin1String(".desktop")))
        return DesktopEntry::read(path).has_value();
    // With no folders to search, only an absolute path can pass; a bare program name fails.
    return !DesktopEntry::resolveProgram(path, {}).isEmpty();
}

void LightroomDetector::installAsEditor() { ImageStore::setEditorHandoff(std::make_shared<DetectorHandoff>()); }

namespace ExportManager {

bool openInLightroom(const QStringList& files, const QString& lightroomAppURL)
{
    QList<QStringList> commands;
    if (lightroomAppURL.endsWith(QLatin1String(".desktop"))) {
        // Read again at each opening, so an entry removed or broken since detection gives false
        // instead of a stale command.
        const std::optional<DesktopEntry::Entry> entry = DesktopEntry::read(lightroomAppURL);
        if (!entry)
            return false;
        commands = DesktopEntry::commandsFor(*entry, files);
    } else {
        commands << (QStringList { lightroomAppURL } + files);
    }
    const QStringList dirs = DesktopEntry::pathDirs();
    // A command that fails doesn't stop the ones after it, but the result is true only if all of
    // them started. With one command per file, some files may therefore be open although false is
    // returned.
    bool started = !commands.isEmpty();
    for (const QStringList& command : std::as_const(commands)) {
        const QString program = DesktopEntry::resolveProgram(command.value(0), dirs);
        if (program.isEmpty() || !QProcess::startDetached(program, command.mid(1)))
            started = false;
    }
    return started;
}

} // namespace ExportManager
