#pragma once
// The alerts, confirmations and sheets of the main window, each presented while a flag or an
// optional value of the store asks for it, in a fixed order of precedence:
//   "Stop this export?", the move confirmation, the copy-conflict sheet, "New images found",
//   "Clear HQ cache?", the export summary, the external editor's failure, "Some RAW files
//   can't be opened", the remote-culling sheet, the card-import sheet, the export sheet, the
//   capture-time shift sheet (only with a selected image) and "Time Shift Complete".
// One prompt is on screen at a time: the first whose value is set. Each is a window-modal
// QMessageBox or QDialog opened with open(). When it closes, by a button or any other way, its
// Bool becomes false and its optional empty (unless the store has set another value since);
// when the store clears the value first, the prompt closes without touching it. The sheets of
// other areas come from MainWindowScreens; a request whose screen is missing is logged once
// and cleared. Main thread only.
#include "ui/main/MainWindowScreens.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>

class ImageStore;
class QDialog;
class QMessageBox;
class QWidget;

class PromptPresenter : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Opens a file with the user's default application (empty: FileReveal::open) and
        // answers on `context`'s thread whether it opened: false when nothing did.
        std::function<void(const QString& path, QObject* context, std::function<void(bool opened)> done)> openFile;
    };

    // Prompts are window-modal on `window`.
    PromptPresenter(ImageStore& store, MainWindowScreens screens, QWidget& window, Hooks hooks = {},
                    QObject* parent = nullptr);
    ~PromptPresenter() override;

    // The prompt on screen, and its name ("stopExport", "exportSummary", …), if any.
    QDialog* current() const;
    QString currentName() const;

    // Presents the first prompt asked for, if none is on screen; closes one no longer asked for.
    // Runs by itself (queued) after every change of a presenting value.
    void refresh();

    static QString newImagesMessage(int count);
    static QString clearCacheMessage();

private:
    struct Prompt {
        QString name;
        // The presenting value is set (and can be shown), with a token that tells one value
        // from the next.
        std::function<std::optional<QString>()> asked;
        // Makes the prompt; null when it cannot be shown (its screen is missing).
        std::function<QDialog*(QWidget* window)> make;
        // Clears the presenting value (the presenter checks the token first).
        std::function<void()> clear;
    };

    void buildPrompts();
    void scheduleRefresh();
    void present(int index);
    void finished(int index, const QString& token);
    QMessageBox* messageBox(const QString& name, const QString& title, const QString& message, QWidget* window);
    // Opens a run's log; says where it is when nothing could open it.
    void openLog(const QString& path);
    QDialog* fromFactory(const MainWindowScreens::DialogFactory& factory, QWidget* window);

    ImageStore& m_store;
    MainWindowScreens m_screens;
    QWidget& m_window;
    Hooks m_hooks;
    QList<Prompt> m_prompts;
    QPointer<QDialog> m_current;
    int m_currentIndex = -1;
    QString m_currentToken;
    bool m_refreshQueued = false;
    QSet<QString> m_loggedMissing;
};
