/*
 * Takes a card import from choosing folders to the final log as a state machine over phase():
 * setup, preparing, running, then succeeded or finished. start() asks for the free space, resolves
 * links and plans the copy; runCopy() then follows at once, or after continueAfterNotice() when
 * there is something to tell first. Work that may block on a drive runs elsewhere and answers
 * through a callback. Each wait captures a counter (m_placeWait, m_describeGeneration,
 * m_spaceWait, m_preparation) and its answer is dropped once that counter has moved on, so
 * whatever replaces or stops a wait must raise it.
 */
#include "cardimport/CardImportManager.h"

#include "platform/BackgroundWork.h"
#include "platform/DriveQueue.h"
#include "platform/DriveWork.h"
#include "platform/FileReveal.h"
#include "platform/FileTree.h"
#include "platform/FolderCheck.h"
#include "platform/ThreadPools.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>

namespace {

// The names the choices are stored under between sessions; changing one makes the value already
// stored under it unreachable.
const QString kKeySingleFolder = QStringLiteral("cardImport.singleFolder");
const QString kKeySourceA = QStringLiteral("cardImport.lastSourceA");
const QString kKeySourceB = QStringLiteral("cardImport.lastSourceB");
const QString kKeyDestination = QStringLiteral("cardImport.lastDestination");
// These labels travel with the plans and reach the user in texts such as "Source A has no files to
// copy."
const QString kLabelA = QStringLiteral("Source A");
const QString kLabelB = QStringLiteral("Source B");

// Decimal units with one decimal: 1,500,000 bytes reads "1.5 MB" in an English locale.
QString byteCount(qint64 bytes) { return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat); }

// The path with every existing component's links resolved; the part not made yet kept as written.
QString canonicalOf(const QString& path)
{
    // A relative path is taken from the working directory, and doubled or trailing slashes go, so
    // the loop below can cut at the last slash.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    QString probe = clean;
    QString rest;
    // canonicalFilePath() is empty for a path that doesn't exist, so the last component moves from
    // probe to rest until something resolves. With only /media/card existing, as a link to /mnt/x,
    // "/media/card/new/sub" is cut twice, rest becomes "/new/sub" and the answer is
    // "/mnt/x/new/sub".
    for (;;) {
        const QString resolved = QFileInfo(probe).canonicalFilePath();
        if (!resolved.isEmpty())
            return QDir::cleanPath(resolved + rest);
        const int slash = probe.lastIndexOf(QLatin1Char('/'));
        // Slash 0 means probe is a missing folder directly under the root, and -1 that there is
        // nothing to cut; no existing part is left to resolve.
        if (slash <= 0)
            return clean;
        rest = probe.mid(slash) + rest;
        probe = probe.left(slash);
    }
}

// Purely textual, so both paths must be absolute, clean and resolved the same way. A folder counts
// as inside itself. The added slash keeps "/a/bc" out of "/a/b"; the root is tested by itself
// because adding a slash to it would give "//".
bool isInside(const QString& path, const QString& folder)
{
    return path == folder || folder == QLatin1String("/") || path.startsWith(folder + QLatin1Char('/'));
}

// The default for m_env.isFolder. It blocks on the drive, so restorePlace() calls it through
// DriveWork.
bool isDirectory(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.isDir();
}

// Counts toCopy alone: files already present or in conflict are not written and need no room.
qint64 bytesToCopy(const QList<CardImportPlan>& plans)
{
    qint64 total = 0;
    for (const CardImportPlan& p : plans)
        for (const CardFile& f : p.toCopy)
            total += f.size;
    return total;
}

} // namespace

// Without a default case the compiler can warn when a phase is added here without a name; the
// empty string is for a value outside the enum.
QString toString(CardImportManager::Phase phase)
{
    switch (phase) {
    case CardImportManager::Phase::setup: return QStringLiteral("setup");
    case CardImportManager::Phase::preparing: return QStringLiteral("preparing");
    case CardImportManager::Phase::running: return QStringLiteral("running");
    case CardImportManager::Phase::succeeded: return QStringLiteral("succeeded");
    case CardImportManager::Phase::finished: return QStringLiteral("finished");
    }
    return {};
}

// Fills every function the caller left empty in the environment, so the other methods can call
// them unchecked. This has to come before restoreLastPaths(), which already uses detectCards and
// isFolder.
CardImportManager::CardImportManager(std::optional<QString> destination, Environment environment, QObject* parent)
    : QObject(parent)
    , m_env(std::move(environment))
    , m_progressA(new CardImportProgress(this))
    , m_progressB(new CardImportProgress(this))
    , m_cancelFlag(std::make_shared<CardImportCancelFlag>())
    , m_presetDestination(std::move(destination))
{
    if (!m_env.detectCards)
        m_env.detectCards = [] { return CameraCardDetector::connectedCards(); };
    if (!m_env.copyStrategy)
        m_env.copyStrategy = [](const QString& a, const QString& b, const QString& d) { return DriveDetector::copyStrategy(a, b, d); };
    if (!m_env.availableBytes)
        m_env.availableBytes = [](const QString& path) { return CardImportFileManager::availableBytes(path); };
    if (!m_env.openFile)
        m_env.openFile = FileReveal::open;
    if (!m_env.clock)
        m_env.clock = Clock::shared();

    if (!m_env.isFolder)
        m_env.isFolder = isDirectory;

    // With nothing stored yet, the single-folder merge is the starting mode. The member is written
    // directly, so nothing is stored back and no signal goes out.
    m_singleFolder = defaults().boolValue(kKeySingleFolder).value_or(true);
    if (m_presetDestination)
        setDestination(m_presetDestination);
    // Each change of a place starts resolving its links, which blockingReason() needs to compare
    // folders reached by different paths.
    for (auto signal : { &CardImportManager::sourceAChanged, &CardImportManager::sourceBChanged,
                         &CardImportManager::destinationChanged })
        connect(this, signal, this, &CardImportManager::resolvePlaces);
    // A preset destination was set before the connections above existed, so it needs this explicit
    // call.
    resolvePlaces();
    restoreLastPaths();
}

CardImportManager::~CardImportManager() = default;

UserDefaults& CardImportManager::defaults() const { return m_env.defaults ? *m_env.defaults : UserDefaults::standard(); }

// ---- Setup ----

void CardImportManager::setSourceA(const std::optional<QString>& path)
{
    // Raises the place's wait number, so a late answer about the remembered folder can't overwrite
    // this choice.
    stopWaiting(Place::sourceA); // the screens' choice stands
    m_sourceA = path;
    emit sourceAChanged();
    // Counts the new folder, or clears the text and drops a running count when the source was
    // removed.
    describe(Slot::a);
}

void CardImportManager::setSourceB(const std::optional<QString>& path)
{
    stopWaiting(Place::sourceB);
    m_sourceB = path;
    emit sourceBChanged();
    describe(Slot::b);
}

// Stored at once, unlike the folders, which saveLastPaths() stores when an import starts.
void CardImportManager::setSingleFolder(bool value)
{
    m_singleFolder = value;
    defaults().set(kKeySingleFolder, value);
    emit singleFolderChanged();
}

void CardImportManager::setInfo(const std::optional<QString>& text, Slot slot)
{
    if (slot == Slot::b)
        setInfoB(text);
    else
        setInfoA(text);
}

// Card detection and the remembered folders are asked side by side and may answer in either order.
// Cards win both ways: m_cardsApplied turns away a folder that answers later, and a folder that
// answered earlier is recognised by m_restoredA or m_restoredB and replaced.
void CardImportManager::restoreLastPaths()
{
    // An empty stored string counts as nothing stored.
    const auto stored = [this](const QString& key) -> std::optional<QString> {
        const std::optional<QString> value = defaults().stringValue(key);
        return value && !value->isEmpty() ? value : std::nullopt;
    };
    // Each remembered folder may lie on a card or drive that is slow or stopped answering, and
    // listing the cards reads every mount: each on a thread of its own, never the main thread,
    // so that one slow drive holds only its own place.
    ++m_restoring;
    DriveWork::run(this, m_env.detectCards, [this, askedA = m_sourceA, askedB = m_sourceB](QList<CameraCard> cards) {
        // Lowered before any return, so m_restoring counts the answers still due even when one is
        // then ignored.
        --m_restoring;
        if (!cards.isEmpty())
            setDetectedCards(cards);
        // Cards found after an import was started must not change its sources; they are still kept
        // as the detected cards above.
        if (phase() != Phase::setup || cards.isEmpty())
            return;
        // Detected cards replace the remembered folders, unless the screens chose meanwhile.
        const bool sourcesAsRestored = (m_sourceA == askedA || m_sourceA == m_restoredA)
            && (m_sourceB == askedB || m_sourceB == m_restoredB);
        // Both sources must be untouched. If the screens chose only Source B meanwhile, Source A
        // isn't taken from a card either.
        if (!sourcesAsRestored)
            return;
        // From here on restorePlace() leaves both sources alone, so the waits for their remembered
        // folders end too.
        m_cardsApplied = true;
        for (Place place : { Place::sourceA, Place::sourceB })
            if (m_placeWait[int(place)] > 0)
                stopWaiting(place);
        // The first card becomes Source A and the second Source B; further cards are not assigned.
        // With one card Source B is emptied, even if a remembered folder had already filled it.
        m_sourceA = cards[0].dcimURL;
        emit sourceAChanged();
        m_sourceB = cards.size() > 1 ? std::optional<QString>(cards[1].dcimURL) : std::nullopt;
        emit sourceBChanged();
        // The members were written without the setters, so the counting has to be started here.
        describe(Slot::a);
        describe(Slot::b);
    });
    restorePlace(Place::sourceA, stored(kKeySourceA));
    restorePlace(Place::sourceB, stored(kKeySourceB));
    if (!m_presetDestination)
        restorePlace(Place::destination, stored(kKeyDestination));
    // A destination the screens set ends the wait for the remembered one.
    connect(this, &CardImportManager::destinationChanged, this, [this] {
        if (destination() && m_waitingDestination)
            stopWaiting(Place::destination);
    });
}

// Offers a remembered folder only once its drive has confirmed that it is a folder. Until then the
// place stays empty and a waiting text may show; a folder that is gone leaves it empty without a
// message.
void CardImportManager::restorePlace(Place place, const std::optional<QString>& path)
{
    if (!path)
        return;
    const int at = int(place);
    // The number identifies this wait. If it is 3 and setSourceA() raises the counter to 4,
    // waiting() turns false, and both the pending texts and the answer are ignored.
    const quint64 wait = ++m_placeWait[at];
    m_placeFolder[at] = *path;
    const auto waiting = [this, at, wait] { return m_placeWait[at] == wait; };
    // The place fills in by itself once its drive answers.
    tellWaiting(*path, waiting, [this, place](const QString& text) { setWaiting(place, text); });
    ++m_restoring;
    const std::optional<QString> askedDestination = destination();
    DriveWork::run(this, [isFolder = m_env.isFolder, folder = *path] { return isFolder(folder); },
                   [this, place, folder = *path, waiting, askedDestination](bool isFolder) {
                       --m_restoring;
                       if (!waiting())
                           return; // stopped, or the screens set the place meanwhile
                       // Ends the wait before the place is set, which also silences the timers
                       // tellWaiting() started.
                       stopWaiting(place);
                       if (!isFolder || phase() != Phase::setup)
                           return;
                       switch (place) {
                       case Place::destination:
                           // A destination chosen while the folder was being checked stands; the
                           // remembered one fills in only if nothing changed since the question
                           // was asked.
                           if (destination() == askedDestination)
                               setDestination(folder);
                           return;
                       case Place::sourceA:
                           // A detected card or a source already set takes precedence over the
                           // remembered folder.
                           if (m_cardsApplied || m_sourceA)
                               return;
                           // m_restoredA marks the value as restored rather than chosen, which
                           // lets a later card answer replace it.
                           m_sourceA = m_restoredA = folder;
                           emit sourceAChanged();
                           describe(Slot::a);
                           return;
                       case Place::sourceB:
                           if (m_cardsApplied || m_sourceB)
                               return;
                           m_sourceB = m_restoredB = folder;
                           emit sourceBChanged();
                           describe(Slot::b);
                           return;
                       }
                   });
}

void CardImportManager::setWaiting(Place place, const std::optional<QString>& text)
{
    switch (place) {
    case Place::sourceA: setWaitingA(text); return;
    case Place::sourceB: setWaitingB(text); return;
    case Place::destination: setWaitingDestination(text); return;
    }
}

// The number is raised even when no text is showing, because a wait has none for its first
// moments. The text is cleared only if there is one, which spares a needless change.
void CardImportManager::stopWaiting(Place place)
{
    ++m_placeWait[int(place)];
    if (waitingText(place))
        setWaiting(place, std::nullopt);
}

const std::optional<QString>& CardImportManager::waitingText(Place place) const
{
    return place == Place::sourceA ? waitingA() : place == Place::sourceB ? waitingB() : waitingDestination();
}

// m_placeFolder keeps its last value after a wait has ended, so the waiting text decides whether
// there is a folder to answer.
std::optional<QString> CardImportManager::waitingFolder(Place place) const
{
    if (!waitingText(place) || m_placeFolder[int(place)].isEmpty())
        return std::nullopt;
    return m_placeFolder[int(place)];
}

// Counts a source's files and bytes in the background and shows the result as the slot's info
// text. It must be called after the source member is set, since it reads the folder from there.
void CardImportManager::describe(Slot slot)
{
    const int key = int(slot);
    // Raised before the check for an empty source, so clearing a source also drops the count still
    // running for its old folder.
    const quint64 generation = ++m_describeGeneration[key];
    setInfo(std::nullopt, slot);
    const std::optional<QString> source = slot == Slot::a ? m_sourceA : m_sourceB;
    if (!source)
        return;
    setInfo(QStringLiteral("Counting files…"), slot);
    const QString folder = *source;
    // The worker gets a copy of the folder path and doesn't touch this object; the text is set in
    // the second callback.
    BackgroundWork::run(
        ThreadPools::userInitiated(), this,
        [folder]() -> QString {
            QStringList unsupported; // not importable, but on the card all the same
            CardImportFileManager::UnsupportedFiles odd;
            // Passing both out-parameters makes scan() report names it can't carry as paths
            // instead of failing because of them.
            const auto files = CardImportFileManager::scan(folder, &unsupported, &odd);
            if (!files.ok())
                return QStringLiteral("Couldn't read this folder");
            qint64 bytes = 0;
            for (const CardFile& f : files.value())
                bytes += f.size;
            // Files with unsupported names are part of the totals: 98 listed and 2 odd ones give
            // "100 files", followed by a line for the 2.
            return sourceDescription(qint64(files.value().size()) + odd.count, bytes + odd.bytes, odd.count);
        },
        [this, key, slot, generation](QString text) {
            // If the folder changed during the count, the generation went from, say, 5 to 6, and
            // the text made for 5 is dropped.
            if (m_describeGeneration.value(key) == generation)
                setInfo(text, slot);
        });
}

// files and bytes must already include the unsupported ones; unsupportedFiles only adds the second
// line.
QString CardImportManager::sourceDescription(qint64 files, qint64 bytes, int unsupportedFiles)
{
    QString text = QLocale().toString(files) + QStringLiteral(" files · ") + byteCount(bytes);
    if (unsupportedFiles > 0)
        text += QLatin1Char('\n') + QLocale().toString(unsupportedFiles)
            + QStringLiteral(" with an unsupported name (not copied)");
    return text;
}

// Compares the paths as text, so the same card folder reached through a link or written with a
// trailing slash gets no note.
std::optional<QString> CardImportManager::cardNote(const std::optional<QString>& folder) const
{
    if (!folder)
        return std::nullopt;
    for (const CameraCard& card : detectedCards()) {
        if (card.dcimURL == *folder)
            return card.summary();
    }
    return std::nullopt;
}

// Where a slot's files go: the destination itself in single-folder mode or when the name is blank,
// otherwise a subfolder of it. Destination "/backup/" with the name " CardA " gives
// "/backup/CardA".
std::optional<QString> CardImportManager::target(Slot slot) const
{
    if (!destination())
        return std::nullopt;
    if (m_singleFolder)
        return destination();
    const QString name = (slot == Slot::b ? nameB() : nameA()).trimmed();
    if (name.isEmpty())
        return destination();
    return QDir::cleanPath(*destination()) + QLatin1Char('/') + name;
}

// Answers the first obstacle found, or nullopt when start() may go ahead. It uses only links
// resolved earlier and never waits for a drive, so it can be asked often; the answer may change
// when placesResolved is emitted.
std::optional<QString> CardImportManager::blockingReason() const
{
    if (!m_sourceA)
        return QStringLiteral("Choose Source A.");
    if (!destination())
        return QStringLiteral("Choose a destination.");
    // A subfolder name is one plain folder name: "../x" or "a/b" would put the files elsewhere.
    if (!m_singleFolder) {
        // Source B's name matters only when there is a Source B. Blank names pass here and are
        // judged further down.
        for (const QString& raw : m_sourceB ? QStringList { nameA(), nameB() } : QStringList { nameA() }) {
            const QString name = raw.trimmed();
            if (!name.isEmpty() && !FileTree::isPlainName(name))
                return QStringLiteral("A subfolder name can't contain \"/\" or be \".\" or \"..\".");
        }
    }
    // Links resolved on both sides (as far as they are known: they are resolved off the main
    // thread, and start() checks again with them all resolved).
    if (auto reason = placesReason(m_sourceA, m_sourceB, writtenFolders(), [this](const QString& path) { return resolvedOf(path); }))
        return reason;
    // The remaining rules concern two sources written to separate subfolders.
    if (!m_sourceB || m_singleFolder)
        return std::nullopt;
    const QString a = nameA().trimmed();
    const QString b = nameB().trimmed();
    // Case is ignored because on a case-insensitive file system such as exFAT "Card" and "card"
    // are one folder, where the two sources would mix.
    if (!a.isEmpty() && !b.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0)
        return QStringLiteral("Source A and Source B need different subfolder names.");
    // A blank name makes target() answer the destination itself, which would then hold the other
    // source's subfolder.
    if (a.isEmpty() || b.isEmpty())
        return QStringLiteral("With two sources, both need a subfolder name so their files stay apart.");
    return std::nullopt;
}

// The destination is listed even when files go to subfolders of it. In single-folder mode the same
// path appears more than once, which doesn't change the outcome of placesReason().
QStringList CardImportManager::writtenFolders() const
{
    // The destination and the folders actually written into.
    QStringList written;
    if (!destination())
        return written;
    written << *destination();
    for (Slot slot : { Slot::a, Slot::b }) {
        if (slot == Slot::b && !m_sourceB)
            continue;
        if (const auto t = target(slot))
            written << *t;
    }
    return written;
}

// One check for two callers: blockingReason() passes resolvedOf(), which reads no disk, and
// start() passes canonicalOf() on a worker thread. The body must therefore stay free of member
// access.
std::optional<QString> CardImportManager::placesReason(const std::optional<QString>& a, const std::optional<QString>& b,
                                                       const QStringList& written,
                                                       const std::function<QString(const QString&)>& resolve)
{
    QStringList resolvedWritten;
    for (const QString& path : written)
        resolvedWritten << resolve(path);
    for (const auto& source : { a, b }) {
        if (!source)
            continue;
        const QString folder = resolve(*source);
        for (const QString& path : resolvedWritten) {
            // Only this direction is refused. Source /card/DCIM with destination /card/DCIM/out
            // would copy into the folder being read; source /photos/card with destination /photos
            // passes.
            if (isInside(path, folder))
                return QStringLiteral("The destination can't be inside a source folder.");
        }
    }
    // Comparing the resolved paths catches one folder chosen by two routes, such as directly and
    // through a link.
    if (a && b && resolve(*a) == resolve(*b))
        return QStringLiteral("Source A and Source B are the same folder.");
    return std::nullopt;
}

// Answers from m_resolved without touching a drive. With "/d" known as "/mnt/x", "/d/A" becomes
// "/mnt/x/A"; a path with no known parent comes back merely cleaned.
QString CardImportManager::resolvedOf(const QString& path) const
{
    // Must normalise exactly as resolvePlaces() does, since its cleaned paths are the keys looked
    // up here.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    if (const auto known = m_resolved.constFind(clean); known != m_resolved.constEnd())
        return *known;
    // A folder below a resolved one (a subfolder of the destination).
    for (auto it = m_resolved.constBegin(); it != m_resolved.constEnd(); ++it)
        if (clean.startsWith(it.key() + QLatin1Char('/')))
            return QDir::cleanPath(it.value() + clean.mid(it.key().size()));
    return clean;
}

void CardImportManager::resolvePlaces()
{
    for (const auto& place : { m_sourceA, m_sourceB, destination() }) {
        if (!place)
            continue;
        const QString clean = QDir::cleanPath(QDir(*place).absolutePath());
        // Each path is asked for once: skipped when its answer is known or on its way. An answer
        // is kept from then on, one reason start() resolves the links afresh.
        if (m_resolved.contains(clean) || m_resolving.contains(clean))
            continue;
        m_resolving.insert(clean);
        DriveWork::run(this, [clean] { return canonicalOf(clean); }, [this, clean](QString resolved) {
            m_resolving.remove(clean);
            m_resolved.insert(clean, resolved);
            // Tells listeners that blockingReason() may now answer differently.
            emit placesResolved();
        });
    }
}

// A place that is empty has its key removed, so a Source B left out this time doesn't return next
// time. A preset destination is not stored, and the remembered one stays as it was.
void CardImportManager::saveLastPaths()
{
    auto store = [this](const QString& key, const std::optional<QString>& path) {
        if (path)
            defaults().set(key, *path);
        else
            defaults().remove(key);
    };
    store(kKeySourceA, m_sourceA);
    store(kKeySourceB, m_sourceB);
    if (!m_presetDestination)
        store(kKeyDestination, destination());
}

// ---- Runs ----

void CardImportManager::start()
{
    // A second call while an import is being prepared or is running does nothing.
    if (blockingReason() || phase() != Phase::setup)
        return;
    const std::optional<QString> aTarget = target(Slot::a);
    if (!m_sourceA || !destination() || !aTarget)
        return;
    const std::optional<QString> bTarget = target(Slot::b);
    saveLastPaths();
    setErrorMessage(std::nullopt);
    // Has to precede readFreeSpace(), whose answer is dropped unless the phase is preparing.
    setPhase(Phase::preparing);
    m_progressA->reset();
    m_progressB->reset();
    // The destination's drive is asked first, for its free space, on its own lane: a drive that
    // is asleep or stopped answering is named while it is waited for, and Stop Import ends the
    // wait. Then the places' links, resolved on the drives: off the main thread, while the
    // screen says what is being checked.
    // Any later step reads a card or drive that may stop answering too: Stop Import ends the
    // preparation at every step, and the answers of a stopped one are dropped.
    const std::optional<QString> a = m_sourceA, b = m_sourceB, dest = destination();
    const bool single = m_singleFolder;
    // The number of this preparation. Every later callback passes it to preparing(), and
    // stopPreparing() makes it stale by raising the counter.
    const quint64 run = ++m_preparation;
    readFreeSpace([this, a, b, dest, single, aTarget, bTarget, run](std::optional<qint64> free) {
        BackgroundWork::run(
            ThreadPools::userInitiated(), this,
            [a, b, written = writtenFolders()] { return placesReason(a, b, written, canonicalOf); },
            [this, a, b, dest, single, aTarget, bTarget, free, run](std::optional<QString> reason) {
                if (!preparing(run))
                    return;
                if (reason)
                    return failPreparation(*reason);
                if (single)
                    startSingleFolder(*a, b, *dest, free, run);
                else
                    startSubfolders(*a, b, *aTarget, bTarget, free, run);
            });
    });
}

// The phase alone isn't enough. If run 4 is stopped the counter goes to 5, and a new start makes
// it 6; a late answer of run 4 then finds the phase preparing again, but its number no longer
// matches.
bool CardImportManager::preparing(quint64 run) const
{
    return run == m_preparation && phase() == Phase::preparing;
}

// The message is set first, so a listener to the phase change already finds it.
void CardImportManager::failPreparation(const QString& message)
{
    setErrorMessage(message);
    setPhase(Phase::setup);
}

// An unknown amount of free space passes, and so does an exact fit. On failure the phase is
// already back at setup with the message set, so the caller just returns.
bool CardImportManager::passesSpaceTest(const QList<CardImportPlan>& plans, const std::optional<qint64>& free)
{
    const qint64 needed = bytesToCopy(plans);
    if (free && *free < needed) {
        failPreparation(QStringLiteral("Not enough space at the destination. Needs ") + byteCount(needed)
                        + QStringLiteral(", only ") + byteCount(*free) + QStringLiteral(" free."));
        return false;
    }
    return true;
}

// Three events feed the text: the drive's label, a 250 ms timer and the not-responding timer. None
// is cancelled when the answer comes; each asks waiting() first and stays silent once it is false.
// The state is shared because the callbacks outlive this call.
void CardImportManager::tellWaiting(const QString& folder, std::function<bool()> waiting,
                                    std::function<void(const QString&)> say)
{
    // A drive that answers at once shows nothing; a slow one is named (by its label once read),
    // then told as not responding.
    struct Shown {
        QString name;
        bool shown = false;
        bool overdue = false;
    };
    // Starts with a name derived from the folder alone; the drive's label replaces it if one can
    // be read.
    auto shown = std::make_shared<Shown>(Shown { FolderCheck::waitingName(folder, std::nullopt) });
    const auto show = [shown, waiting = std::move(waiting), say = std::move(say)] {
        if (waiting() && shown->shown)
            say(FolderCheck::waitingText(shown->name, shown->overdue));
    };
    // A label that arrives before the first timer is only remembered; one that arrives later
    // rewrites the text already showing.
    FolderCheck::driveLabel(this, folder, [shown, show](const std::optional<QString>& label) {
        if (label && !label->trimmed().isEmpty()) {
            shown->name = label->trimmed();
            show();
        }
    });
    QTimer::singleShot(250, this, [shown, show] {
        shown->shown = true;
        show();
    });
    QTimer::singleShot(m_env.notRespondingMs.value_or(FolderCheck::kNotRespondingMs), this, [shown, show] {
        // Sets shown as well, because m_env.notRespondingMs can be shorter than the 250 ms of the
        // other timer.
        shown->shown = shown->overdue = true;
        show();
    });
}

// Needs a destination and the preparing phase, both ensured by start(). answered is not called
// when the wait was stopped, and gets nullopt when the free space is unknown.
void CardImportManager::readFreeSpace(std::function<void(std::optional<qint64>)> answered)
{
    const QString folder = *destination();
    const quint64 wait = ++m_spaceWait;
    const auto waiting = [this, wait] { return m_spaceWait == wait && phase() == Phase::preparing; };
    tellWaiting(folder, waiting, [this](const QString& text) { setWaitingPreparation(text); });
    DriveQueue::run(this, folder, [query = m_env.availableBytes, folder] { return query(folder); },
                    [this, waiting, answered = std::move(answered)](std::optional<qint64> free) {
                        if (!waiting())
                            return;
                        // Ends the wait before the text is cleared; otherwise a timer still
                        // pending could bring it back.
                        ++m_spaceWait;
                        setWaitingPreparation(std::nullopt);
                        answered(free);
                    });
}

// Returns to setup at once. Work already handed to a drive isn't interrupted; raising both
// counters makes its answers stale. While a notice is open the phase is still preparing, but
// continueAfterNotice() or abandonAfterNotice() has to end it.
void CardImportManager::stopPreparing()
{
    if (phase() != Phase::preparing || preCopyNotice())
        return;
    ++m_spaceWait;
    ++m_preparation;
    setWaitingPreparation(std::nullopt);
    setPhase(Phase::setup);
}

// Keeps the plans for runCopy() and shows their counts. Plans come in source order, so index 0 is
// Source A and index 1 Source B.
void CardImportManager::takePlans(const QList<CardImportPlan>& plans)
{
    m_pendingPlans = plans;
    setCountsA(plans.isEmpty() ? std::nullopt : std::optional<QString>(plans[0].countsSummary()));
    setCountsB(plans.size() > 1 ? std::optional<QString>(plans[1].countsSummary()) : std::nullopt);
}

// Plans each source against its own target, since two separate subfolders can't clash. Files of
// equal size are compared by content, so planning may read a lot from the card and the
// destination.
void CardImportManager::startSubfolders(const QString& a, const std::optional<QString>& b, const QString& aTarget,
                                        const std::optional<QString>& bTarget, const std::optional<qint64>& free,
                                        quint64 run)
{
    using Plans = CardImportResult<QList<CardImportPlan>>;
    BackgroundWork::run(
        ThreadPools::userInitiated(), this,
        [a, b, aTarget, bTarget]() -> Plans {
            QList<CardImportPlan> plans;
            // The last argument keeps .xmp sidecars under the ordinary rule: the same name alone
            // doesn't make one count as present.
            auto first = CardImportFileManager::plan(kLabelA, a, aTarget, false);
            if (!first.ok())
                return first.error();
            plans << first.value();
            if (b && bTarget) {
                auto second = CardImportFileManager::plan(kLabelB, *b, *bTarget, false);
                if (!second.ok())
                    return second.error();
                plans << second.value();
            }
            return plans;
        },
        [this, free, run](Plans planned) {
            if (!preparing(run))
                return;
            if (!planned.ok())
                return failPreparation(planned.error().errorDescription());
            const QList<CardImportPlan>& plans = planned.value();
            // One empty source fails the whole import, even if the other has files.
            for (const CardImportPlan& p : plans) {
                if (p.files.isEmpty())
                    return failPreparation(p.label + QStringLiteral(" has no files to copy."));
            }
            // Comes before takePlans(), so an import that doesn't fit leaves no plans pending.
            if (!passesSpaceTest(plans, free))
                return;
            takePlans(plans);
            CardImportPreCopyNotice notice;
            bool due = false;
            for (const CardImportPlan& p : plans) {
                notice.lines << CardImportPreCopyNotice::Line { p.label, p.countsSummary() };
                notice.conflictCount += int(p.conflicts.size());
                for (const CardFile& c : p.conflicts) {
                    // The notice names at most five files while the count covers them all: 12
                    // conflicts give a count of 12 and 5 names.
                    if (notice.conflictExamples.size() < 5)
                        notice.conflictExamples << c.relativePath;
                }
                notice.presentCount += int(p.skipped.size());
                notice.unsupportedCount += int(p.unsupported.size());
                for (const QString& name : p.unsupported) {
                    if (notice.unsupportedExamples.size() < 5)
                        notice.unsupportedExamples << name;
                }
                // The notice is due when a plan holds files that are already present, in conflict
                // or can't be carried; otherwise copying starts at once.
                due = due || !p.skipped.isEmpty() || !p.conflicts.isEmpty() || !p.unsupported.isEmpty();
            }
            if (!due)
                return runCopy();
            notice.id = QUuid::createUuid();
            // The phase stays preparing while the notice is open, with the plans waiting in
            // m_pendingPlans.
            setPreCopyNotice(notice);
        });
}

// Plans both sources together, because their files land in one folder and may clash with each
// other as well as with what is already there.
void CardImportManager::startSingleFolder(const QString& a, const std::optional<QString>& b, const QString& dest,
                                          const std::optional<qint64>& free, quint64 run)
{
    QList<std::pair<QString, QString>> sources { { kLabelA, a } };
    if (b)
        sources.append({ kLabelB, *b });
    // Holds either an error or a scan. planned stays empty when a source has no files, which the
    // receiving callback checks before using it.
    struct Prepared {
        std::optional<CardImportError> error;
        std::optional<CardImportFileManager::SingleFolderScan> scan;
        CardImportFileManager::SingleFolderResult planned;
    };
    BackgroundWork::run(
        ThreadPools::userInitiated(), this,
        [sources, dest] {
            Prepared p;
            auto scanned = CardImportFileManager::scanSingleFolder(sources, dest);
            if (!scanned.ok()) {
                p.error = scanned.error();
                return p;
            }
            p.scan = scanned.value();
            for (const auto& s : p.scan->sources) {
                if (s.files.isEmpty())
                    return p; // reported on the main thread
            }
            // The first plan keeps both files of a clash, so nothing is replaced without being
            // asked; choosing overwrite in the notice leads to a second planning.
            p.planned = CardImportFileManager::planSingleFolder(*p.scan, CardImportFileManager::ClashResolution::keepBoth);
            return p;
        },
        [this, free, run](Prepared p) {
            if (!preparing(run))
                return;
            if (p.error)
                return failPreparation(p.error->errorDescription());
            for (const auto& s : p.scan->sources) {
                if (s.files.isEmpty())
                    return failPreparation(s.label + QStringLiteral(" has no files to copy."));
            }
            if (!passesSpaceTest(p.planned.plans, free))
                return;
            // Kept so that continueAfterNotice() can plan again without listing the folders a
            // second time.
            m_singleFolderScan = p.scan;
            takePlans(p.planned.plans);
            bool anySkipped = false;
            int unsupported = 0;
            for (const CardImportPlan& plan : p.planned.plans) {
                anySkipped = anySkipped || !plan.skipped.isEmpty();
                unsupported += int(plan.unsupported.size());
            }
            if (p.planned.clashes.isEmpty() && p.planned.identicalDuplicates == 0 && !anySkipped && unsupported == 0)
                return runCopy();
            CardImportPreCopyNotice notice;
            notice.id = QUuid::createUuid();
            for (const CardImportPlan& plan : p.planned.plans) {
                notice.lines << CardImportPreCopyNotice::Line { plan.label, plan.countsSummary() };
                for (const QString& name : plan.unsupported) {
                    if (notice.unsupportedExamples.size() < 5)
                        notice.unsupportedExamples << name;
                }
            }
            notice.unsupportedCount = unsupported;
            for (const CardImportPlan& plan : p.planned.plans)
                notice.presentCount += int(plan.skipped.size());
            notice.clashCount = int(p.planned.clashes.size());
            for (const auto& clash : p.planned.clashes) {
                if (notice.clashExamples.size() < 5)
                    notice.clashExamples << clashText(clash);
            }
            // Starts as the total, and the loop takes out the duplicates found within one source.
            // With 7 in all and 2 and 1 within the sources, 7 - 2 - 1 leaves 4 that match a file
            // of the other source.
            notice.identicalDuplicates = p.planned.identicalDuplicates;
            for (int i = 0; i < p.planned.identicalWithinSource.size() && i < p.planned.plans.size(); ++i) {
                const int within = p.planned.identicalWithinSource[i];
                if (within <= 0)
                    continue;
                notice.identicalWithin << CardImportPreCopyNotice::Within { p.planned.plans[i].label, within };
                notice.identicalDuplicates -= within;
            }
            setPreCopyNotice(notice);
        });
}

// The text in against selects the wording: exactly "the destination" means a file already in the
// folder, and anything else is shown as the name of the other source.
QString CardImportManager::clashText(const CardImportFileManager::NameClash& clash)
{
    if (clash.against == QLatin1String("the destination"))
        return clash.name + QStringLiteral(" — ") + clash.source + QStringLiteral(" and a different file already in the folder");
    // Photos of one import never replace each other: such a clash always keeps both.
    return clash.name + QStringLiteral(" — ") + clash.against + QStringLiteral(" and ") + clash.source
        + QStringLiteral(" are different photos (both kept)");
}

// In subfolder mode the pending plans are final and the resolution has no effect. In single-folder
// mode they were made with keepBoth, so they are made again with the user's choice before copying.
void CardImportManager::continueAfterNotice(CardImportFileManager::ClashResolution resolution)
{
    // With the notice gone, stopPreparing() works again during the second planning.
    setPreCopyNotice(std::nullopt);
    if (!m_singleFolder || !m_singleFolderScan)
        return runCopy();
    // Planning again reads the contents it must compare (remembered from the first planning).
    const CardImportFileManager::SingleFolderScan scan = *m_singleFolderScan;
    BackgroundWork::run(
        ThreadPools::userInitiated(), this, [scan, resolution] { return CardImportFileManager::planSingleFolder(scan, resolution); },
        [this, run = m_preparation](CardImportFileManager::SingleFolderResult planned) {
            if (!preparing(run))
                return;
            takePlans(planned.plans);
            runCopy();
        });
}

// Drops the scan, the plans and their counts, so nothing of the declined import is left for a
// later one to pick up.
void CardImportManager::abandonAfterNotice()
{
    setPreCopyNotice(std::nullopt);
    m_singleFolderScan.reset();
    setCountsA(std::nullopt);
    setCountsB(std::nullopt);
    m_pendingPlans.clear();
    setPhase(Phase::setup);
}

// Takes the pending plans and runs one pair per plan, side by side or in turn, until collect()
// passes the results to finish(). Without plans it goes back to setup.
void CardImportManager::runCopy()
{
    const QList<CardImportPlan> plans = m_pendingPlans;
    if (plans.isEmpty()) {
        setPhase(Phase::setup);
        return;
    }
    m_pendingPlans.clear();
    setPhase(Phase::running);
    // Each run needs a new flag, because one that was set never returns to false and would stop
    // the next run at once.
    m_cancelFlag = std::make_shared<CardImportCancelFlag>();

    bool parallel = false;
    if (plans.size() == 2) {
        // The strategy matters only for two sources: it decides whether both are read at the same
        // time, and its reason is shown and logged.
        const DriveDetector::CopyStrategy strategy
            = m_env.copyStrategy(plans[0].source, plans[1].source, destination().value_or(plans[0].target));
        setStrategyNote(strategy.reason);
        parallel = strategy.parallel;
    } else {
        setStrategyNote(std::nullopt);
    }
    QList<CardImportProgress*> progress { m_progressA, m_progressB };
    for (int i = 0; i < plans.size(); ++i) {
        progress[i]->setTotal(int(plans[i].files.size()));
        // Files that won't be copied count as done from the start: 100 files with 30 skipped and 5
        // in conflict begin at 35 of 100.
        progress[i]->setDone(int(plans[i].skipped.size() + plans[i].conflicts.size()));
        progress[i]->setStage(CardImportProgress::Stage::waiting());
    }

    // The callbacks hold this guarded pointer instead of this, so a pair that ends after the
    // manager was destroyed reports to nobody.
    const QPointer<CardImportManager> self(this);
    // One slot per plan, filled by index, which keeps the results in source order whichever pair
    // ends first.
    auto results = std::make_shared<QList<std::optional<CardImportPairResult>>>(plans.size());
    // A plain int without a lock, so the pair callbacks must arrive one at a time on one thread.
    auto remaining = std::make_shared<int>(int(plans.size()));
    const std::shared_ptr<CardImportCancelFlag> flag = m_cancelFlag;
    const std::shared_ptr<Clock> clock = m_env.clock;

    // May run only when every slot is filled, since it dereferences each of them.
    auto collect = [self, results]() {
        QList<CardImportPairResult> ordered;
        for (const auto& r : *results)
            ordered << *r;
        if (self)
            self->finish(ordered);
    };
    if (parallel) {
        for (int i = 0; i < plans.size(); ++i) {
            runPair(plans[i], progress[i], flag, [results, remaining, collect, i](CardImportPairResult r) {
                (*results)[i] = r;
                if (--*remaining == 0)
                    collect();
            }, clock);
        }
        return;
    }
    // One after the other: each pair starts when the one before it has returned.
    auto next = std::make_shared<std::function<void(int)>>();
    *next = [plans, progress, flag, clock, results, collect, next](int i) {
        if (i == plans.size()) {
            collect();
            *next = nullptr; // break the cycle
            return;
        }
        // The next pair starts whatever this one's result was; a stop request reaches it through
        // the shared flag.
        runPair(plans[i], progress[i], flag, [results, next, i](CardImportPairResult r) {
            (*results)[i] = r;
            (*next)(i + 1);
        }, clock);
    };
    (*next)(0);
}

// Results and log are set before the phase, so a screen that reacts to the phase finds both.
// results is never empty here, as runCopy() returns early without plans; an empty list would count
// as passed.
void CardImportManager::finish(const QList<CardImportPairResult>& results)
{
    setResults(results);
    setLogFileURL(writeLog(results));
    const bool allPassed = std::all_of(results.begin(), results.end(), [](const CardImportPairResult& r) { return r.passed; });
    setPhase(allPassed ? Phase::succeeded : Phase::finished);
}

// Puts a heading with the local time first, then the strategy's reason if there is one, then each
// pair's own lines after a blank line. Answers what writeLogFile() does, which may be nullopt.
std::optional<QString> CardImportManager::writeLog(const QList<CardImportPairResult>& results)
{
    QStringList lines;
    lines << QStringLiteral("Vantelle card import — ") + QLocale().toString(m_env.clock->now().toLocalTime(), QLocale::ShortFormat);
    if (strategyNote())
        lines << *strategyNote();
    for (const CardImportPairResult& r : results) {
        lines << QString();
        lines << r.log;
    }
    return writeLogFile(QStringLiteral("CardImport"), lines);
}

// Hands over the chosen destination, not a source's subfolder, and only after every pair has
// passed.
void CardImportManager::confirmSuccess()
{
    if (phase() != Phase::succeeded || !destination())
        return;
    if (onSuccess)
        onSuccess(*destination());
}

void CardImportManager::revealLog()
{
    if (!logFileURL())
        return;
    // The path is copied into the callback, so a failure names the file that was asked for even if
    // the log has changed since.
    m_env.openFile(*logFileURL(), this, [this, path = *logFileURL()](bool opened) {
        if (!opened)
            emit logNotOpened(path);
    });
}

// Clears the results, counts and progress of the last run. The sources, the destination and the
// log's path stay, so another import can start from the same places.
void CardImportManager::backToSetup()
{
    setResults({});
    setCountsA(std::nullopt);
    setCountsB(std::nullopt);
    setPhase(Phase::setup);
    m_progressA->reset();
    m_progressB->reset();
}
