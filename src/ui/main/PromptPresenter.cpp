/*
 * Turns values in the store into dialogs, one at a time. The constructor fills a table of prompts
 * and ties store signals to a queued refresh(). That pass either closes the open dialog when its
 * token no longer matches, or has present() build and open the first prompt asked for. When a
 * dialog ends, finished() clears the value behind it and queues another pass, so waiting prompts
 * follow one after another.
 */
#include "ui/main/PromptPresenter.h"

#include "library/ImageStore.h"
#include "platform/FileReveal.h"
#include "ui/kit/Alert.h"
#include "ui/main/Log.h"

#include <QDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

// The shared token of every boolean request. A flag has no identity, so one lowered and raised
// again before the queued refresh runs counts as the same request and its dialog stays open.
const QString kSet = QStringLiteral("set");

// Adapts a flag to what asked() returns: a token while it is true, nullopt (not asked for) while
// it is false.
std::optional<QString> flag(bool value)
{
    return value ? std::optional<QString>(kSet) : std::nullopt;
}

// Uses the value's id as its token. A new value with another id closes the dialog of the old one;
// a value changed under the same id leaves the dialog as it is.
template <typename T>
std::optional<QString> byID(const std::optional<T>& value)
{
    return value ? std::optional<QString>(value->id.toString()) : std::nullopt;
}

} // namespace

// The store and the window are held by reference and must outlive the presenter's use of them.
PromptPresenter::PromptPresenter(ImageStore& store, MainWindowScreens screens, QWidget& window, Hooks hooks,
                                 QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_screens(std::move(screens))
    , m_window(window)
    , m_hooks(std::move(hooks))
{
    // openLog() calls this hook without a check, so it must be filled here.
    if (!m_hooks.openFile)
        m_hooks.openFile = FileReveal::open;
    // The table has to exist before the first refresh. It is not altered afterwards, which keeps
    // the indexes held by open dialogs valid.
    buildPrompts();
    // A braced list in a range-for needs one common type, so a signal with another signature
    // cannot join it and needs its own connect call.
    for (auto signal : { &ImageStore::copyCancelConfirmPendingChanged, &ImageStore::moveConfirmPendingChanged,
                         &ImageStore::copyConflictChanged, &ImageStore::hiResResumePromptNewCountChanged,
                         &ImageStore::clearHQCacheConfirmPendingChanged, &ImageStore::copyFinishedChanged,
                         &ImageStore::lightroomOpenFailedChanged, &ImageStore::unsupportedRawAlertMessageChanged,
                         &ImageStore::showRemoteCullSheetChanged, &ImageStore::showImportMoreSheetChanged,
                         &ImageStore::showExportSheetChanged, &ImageStore::showBatchTimeShiftSheetChanged,
                         &ImageStore::timeShiftResultChanged, &ImageStore::selectedIDsChanged })
        connect(&m_store, signal, this, &PromptPresenter::scheduleRefresh);
    connect(&m_store, &ImageStore::selectedIndexChanged, this, &PromptPresenter::scheduleRefresh);
    connect(&m_store, &ImageStore::itemsChanged, this, &PromptPresenter::scheduleRefresh);
    // Picks up requests that were already set before the connections existed.
    scheduleRefresh();
}

// Disconnecting first keeps the dialog's end from calling finished() on a presenter that is being
// destroyed. The presenting value is therefore left set in the store. If the dialog is already
// gone, the QPointer is null and nothing is done.
PromptPresenter::~PromptPresenter()
{
    if (m_current) {
        m_current->disconnect(this);
        delete m_current.data();
    }
}

QString PromptPresenter::newImagesMessage(int count)
{
    return QString::number(count) + QStringLiteral(" image") + (count == 1 ? QString() : QStringLiteral("s"))
        + QStringLiteral(" in this folder don't have a high-res preview yet. Generate them now?");
}

QString PromptPresenter::clearCacheMessage()
{
    return QStringLiteral("This deletes every high-resolution preview and cached face preview generated for this "
                          "folder. They'll be regenerated the next time you view an image or run \"Generate High-Res "
                          "Previews\" again. Grid thumbnails are not affected.");
}

QDialog* PromptPresenter::current() const
{
    return m_current.data();
}

// Both checks are needed: a dialog destroyed without emitting finished nulls the pointer but
// leaves the index behind.
QString PromptPresenter::currentName() const
{
    return m_current && m_currentIndex >= 0 ? m_prompts[m_currentIndex].name : QString();
}

QMessageBox* PromptPresenter::messageBox(const QString& name, const QString& title, const QString& message, QWidget* window)
{
    return Alert::make(name, title, message, window);
}

void PromptPresenter::openLog(const QString& path)
{
    // Where no application opens it, the photographer is told where it is.
    QPointer<QWidget> window(&m_window);
    // The answer can come after the window is gone, so the callback holds a QPointer and stays
    // silent once that is null.
    m_hooks.openFile(path, this, [window, path](bool opened) {
        if (!opened && window)
            Alert::showLogNotOpened(path, window);
    });
}

// An empty factory gives null, which present() takes as a request to drop.
QDialog* PromptPresenter::fromFactory(const MainWindowScreens::DialogFactory& factory, QWidget* window)
{
    return factory ? factory(window) : nullptr;
}

// The order of the appends is the precedence, because refresh() scans from index 0. With both
// copyFinished and showExportSheet set, the summary at index 5 opens before the sheet at index 10.
// Each entry holds a name, then asked, make and clear; make reads the store when the prompt is
// presented, not here.
void PromptPresenter::buildPrompts()
{
    // Capturing this reference by reference binds to the store itself, so the lambdas stay valid
    // after the function returns.
    ImageStore& s = m_store;

    // 1. Stopping a running export: the copies made stay.
    m_prompts.append({ QStringLiteral("stopExport"), [&s] { return flag(s.copyCancelConfirmPending()); },
                       [this, &s](QWidget* window) {
                           auto* box = static_cast<QMessageBox*>(
                               messageBox(QStringLiteral("stopExport"), QStringLiteral("Stop this export?"),
                                          QStringLiteral("Files already copied will be left in the destination folder."),
                                          window));
                           auto* stop = box->addButton(QStringLiteral("Stop Exporting"), QMessageBox::DestructiveRole);
                           auto* keep = box->addButton(QStringLiteral("Keep Exporting"), QMessageBox::RejectRole);
                           // Enter leaves the export running; Escape does too, as Keep Exporting
                           // is the only button with the reject role.
                           box->setDefaultButton(keep);
                           // The flag is lowered before the cancel, so whatever cancelCopy() sets
                           // off already sees the question as answered.
                           connect(stop, &QPushButton::clicked, &s, [&s] {
                               s.setCopyCancelConfirmPending(false);
                               s.cancelCopy();
                           });
                           return box;
                       },
                       [&s] { s.setCopyCancelConfirmPending(false); } });

    // 2. The move confirmation.
    m_prompts.append({ QStringLiteral("moveConfirmation"), [&s] { return byID(s.moveConfirmPending()); },
                       [this](QWidget* window) { return fromFactory(m_screens.moveConfirmation, window); },
                       [&s] { s.setMoveConfirmPending(std::nullopt); } });

    // 3. Names that exist in the destination.
    m_prompts.append({ QStringLiteral("copyConflict"), [&s] { return byID(s.copyConflict()); },
                       [this](QWidget* window) { return fromFactory(m_screens.copyConflictDialog, window); },
                       [&s] { s.setCopyConflict(std::nullopt); } });

    // 4. Images without a high-resolution preview.
    m_prompts.append({ QStringLiteral("newImagesFound"),
                       [&s] {
                           // The count is its own token. If it goes from 12 to 15 while the box is
                           // open, "15" differs from "12", the box closes, finished() keeps the
                           // new value and the next refresh opens a box that says 15.
                           const auto count = s.hiResResumePromptNewCount();
                           return count ? std::optional<QString>(QString::number(*count)) : std::nullopt;
                       },
                       [this, &s](QWidget* window) {
                           auto* box = static_cast<QMessageBox*>(
                               messageBox(QStringLiteral("newImagesFound"), QStringLiteral("New images found"),
                                          newImagesMessage(s.hiResResumePromptNewCount().value_or(0)), window));
                           auto* generate
                               = box->addButton(QStringLiteral("Generate High-Res Previews"), QMessageBox::AcceptRole);
                           box->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
                           // Enter accepts here, unlike in the prompts whose action is
                           // destructive.
                           box->setDefaultButton(generate);
                           // Starts nothing without an open folder cache or images.
                           connect(generate, &QPushButton::clicked, &s, [&s] { s.startHiResPreviewGeneration(); });
                           return box;
                       },
                       [&s] { s.setHiResResumePromptNewCount(std::nullopt); } });

    // 5. Clearing the folder's high-resolution previews.
    m_prompts.append({ QStringLiteral("clearHQCache"), [&s] { return flag(s.clearHQCacheConfirmPending()); },
                       [this, &s](QWidget* window) {
                           auto* box = static_cast<QMessageBox*>(messageBox(
                               QStringLiteral("clearHQCache"), QStringLiteral("Clear HQ cache?"), clearCacheMessage(), window));
                           auto* clear = box->addButton(QStringLiteral("Clear Cache"), QMessageBox::DestructiveRole);
                           auto* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
                           // Enter cancels, so deleting the previews takes a deliberate choice.
                           box->setDefaultButton(cancel);
                           connect(clear, &QPushButton::clicked, &s, [&s] { s.confirmClearHQCache(); });
                           return box;
                       },
                       [&s] { s.setClearHQCacheConfirmPending(false); } });

    // 6. The end of an export or move.
    m_prompts.append({ QStringLiteral("exportSummary"), [&s] { return byID(s.copyFinished()); },
                       [this, &s](QWidget* window) {
                           // Works on a copy of the summary, with a plain title as fallback should
                           // the value be empty by now.
                           const ExportSummary summary = s.copyFinished().value_or(
                               ExportSummary { {}, QStringLiteral("Export Complete"), QString(), std::nullopt });
                           auto* box = static_cast<QMessageBox*>(
                               messageBox(QStringLiteral("exportSummary"), summary.title, summary.message, window));
                           if (summary.failureLogURL) {
                               auto* show = box->addButton(summary.logListsOnlyKeptOriginals ? QStringLiteral("Show Log")
                                                                                                 : QStringLiteral("Show Failed Files"),
                                                           QMessageBox::ActionRole);
                               // The path is captured by value because the summary is cleared when
                               // the box closes, and any button of a QMessageBox closes it, this
                               // one included.
                               connect(show, &QPushButton::clicked, this,
                                       [this, log = *summary.failureLogURL] { openLog(log); });
                           }
                           Alert::addOk(box);
                           return box;
                       },
                       [&s] { s.setCopyFinished(std::nullopt); } });

    // 7. The exported files could not be handed to the external editor.
    m_prompts.append({ QStringLiteral("editorOpenFailed"), [&s] { return flag(s.lightroomOpenFailed()); },
                       [this](QWidget* window) {
                           auto* box = static_cast<QMessageBox*>(messageBox(
                               QStringLiteral("editorOpenFailed"), QStringLiteral("Couldn't Open the RAW Editor"),
                               QStringLiteral("The RAW editor could not be opened. Your exported files are unaffected."),
                               window));
                           box->setIcon(QMessageBox::Warning);
                           Alert::addOk(box);
                           return box;
                       },
                       [&s] { s.setLightroomOpenFailed(false); } });

    // 8. RAW files that this system's decoder cannot read.
    m_prompts.append({ QStringLiteral("unsupportedRaw"), [&s] { return s.unsupportedRawAlertMessage(); },
                       [this, &s](QWidget* window) {
                           // The message text serves as the token: a different text replaces the
                           // box, the same text set again leaves it open.
                           auto* box = static_cast<QMessageBox*>(
                               messageBox(QStringLiteral("unsupportedRaw"), QStringLiteral("Some RAW files can't be opened"),
                                          s.unsupportedRawAlertMessage().value_or(QString()), window));
                           box->setIcon(QMessageBox::Warning);
                           Alert::addOk(box);
                           return box;
                       },
                       [&s] { s.setUnsupportedRawAlertMessage(std::nullopt); } });

    // 9 to 12. The sheets of other areas.
    m_prompts.append({ QStringLiteral("remoteCullSheet"), [&s] { return flag(s.showRemoteCullSheet()); },
                       [this](QWidget* window) { return fromFactory(m_screens.remoteCullSheet, window); },
                       [&s] { s.setShowRemoteCullSheet(false); } });
    m_prompts.append({ QStringLiteral("cardImportSheet"), [&s] { return flag(s.showImportMoreSheet()); },
                       [this](QWidget* window) { return fromFactory(m_screens.cardImportSheet, window); },
                       [&s] { s.setShowImportMoreSheet(false); } });
    m_prompts.append({ QStringLiteral("exportSheet"), [&s] { return flag(s.showExportSheet()); },
                       [this](QWidget* window) { return fromFactory(m_screens.exportSheet, window); },
                       [&s] { s.setShowExportSheet(false); } });
    // Without a selected image there is nothing to shift: the request is dropped.
    m_prompts.append({ QStringLiteral("timeShiftSheet"), [&s] { return flag(s.showBatchTimeShiftSheet()); },
                       [this, &s](QWidget* window) {
                           // Null takes the same path as a missing screen, so the flag is lowered
                           // and selecting an image later does not bring the sheet up.
                           return s.firstSelectedItem() ? fromFactory(m_screens.timeShiftSheet, window) : nullptr;
                       },
                       [&s] { s.setShowBatchTimeShiftSheet(false); } });

    // 13. The end of a capture-time shift.
    m_prompts.append({ QStringLiteral("timeShiftResult"), [&s] { return byID(s.timeShiftResult()); },
                       [this, &s](QWidget* window) {
                           const TimeShiftSummary summary = s.timeShiftResult().value_or(
                               TimeShiftSummary { {}, QStringLiteral("Time Shift Complete"), QString() });
                           auto* box = static_cast<QMessageBox*>(
                               messageBox(QStringLiteral("timeShiftResult"), summary.title, summary.message, window));
                           Alert::addOk(box);
                           // A report with nothing to decide: Quit closes it and goes on.
                           Alert::letQuitClose(box);
                           return box;
                       },
                       [&s] { s.setTimeShiftResult(std::nullopt); } });
}

// Merges a burst of changes into one pass: three values set in one turn of the event loop post a
// single refresh, which runs outside the store's signals and sees the settled values.
void PromptPresenter::scheduleRefresh()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void PromptPresenter::refresh()
{
    // Reset first, so that a change made during this pass, such as a clear() that emits a signal,
    // can queue another one.
    m_refreshQueued = false;
    if (m_current) {
        // A prompt lives as long as the value that presented it.
        const std::optional<QString> token = m_prompts[m_currentIndex].asked();
        // done() emits finished, which runs finished() at once and resets the current prompt. The
        // replacement opens in the pass queued there.
        if (!token || *token != m_currentToken)
            m_current->done(QDialog::Rejected);
        // An open dialog is not displaced, even by a request of higher precedence; that one waits
        // for it to close.
        return;
    }
    for (int i = 0; i < m_prompts.size(); ++i) {
        if (!m_prompts[i].asked())
            continue;
        // present() may drop the request and leave no dialog, in which case the scan goes on to
        // the next prompt.
        present(i);
        if (m_current)
            return;
    }
}

// Expects no prompt on screen. The token is read before the dialog is built, so it belongs to the
// value that asked.
void PromptPresenter::present(int index)
{
    const Prompt& prompt = m_prompts[index];
    const QString token = prompt.asked().value_or(QString());
    QDialog* dialog = prompt.make(&m_window);
    if (!dialog) {
        // The screen is not available (or has nothing to show): the request is dropped.
        if (!m_loggedMissing.contains(prompt.name)) {
            m_loggedMissing.insert(prompt.name);
            qCWarning(lcMainWindow, "[MainWindow] The %s cannot be shown; its request is dropped",
                      qUtf8Printable(prompt.name));
        }
        // Without this the request would stay set and be tried again on every refresh.
        prompt.clear();
        return;
    }
    // Recorded before open(), so refresh() and finished() find a consistent state as soon as the
    // dialog is shown.
    m_current = dialog;
    m_currentIndex = index;
    m_currentToken = token;
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Index and token are captured by value, since the members may describe another prompt by the
    // time this runs.
    connect(dialog, &QDialog::finished, this, [this, index, token] { finished(index, token); });
    // open() returns at once without a nested event loop; the outcome arrives through finished.
    dialog->open();
}

void PromptPresenter::finished(int index, const QString& token)
{
    // A late signal from an earlier dialog must not wipe the state of a different prompt.
    if (m_currentIndex == index) {
        m_current = nullptr;
        m_currentIndex = -1;
        m_currentToken.clear();
    }
    // Any dismissal clears the value that presented the prompt, unless another has come since.
    const std::optional<QString> now = m_prompts[index].asked();
    // If the store cleared the value first, there is no token and nothing to clear. A flag that is
    // still raised always matches.
    if (now && *now == token)
        m_prompts[index].clear();
    scheduleRefresh();
}
