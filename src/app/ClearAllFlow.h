#pragma once
// Clearing every mark of the open folder: a typed confirmation, a modal progress window while
// the store clears, then a closing message. Main thread; returns when the flow has ended.
#include <QDialog>
#include <functional>
#include <optional>

class ClearAllProgress;
class ImageStore;
class QLabel;
class QMessageBox;
class QProgressBar;

// The progress window's content: a bar and "Clearing N of M images…".
class ClearAllProgressView : public QWidget {
    Q_OBJECT
public:
    explicit ClearAllProgressView(ClearAllProgress& progress, QWidget* parent = nullptr);
    static QString text(int current, int total);

private:
    void refresh();
    ClearAllProgress& m_progress;
    QProgressBar* m_bar = nullptr;
    QLabel* m_label = nullptr;
};

class ClearAllFlow {
public:
    // How the flow talks to the user; the defaults are real dialogs. ask answers the typed
    // text when "Clear All" was chosen, nullopt otherwise.
    struct Ui {
        std::function<std::optional<QString>(QWidget* parent)> ask;
        std::function<void(QWidget* parent, bool cleared)> tellDone;
        // Called with the progress window once it is shown (tests look at it).
        std::function<void(QDialog*)> progressShown;
    };
    static Ui defaultUi();

    // The whole flow. Answers whether marks were cleared.
    static bool run(ImageStore& store, QWidget* parent, const Ui& ui = defaultUi());

    // Runs the progress window modally until the store's completion; answers whether the
    // store cleared (false during a remote-culling session, when it clears nothing).
    static bool showProgressModal(ImageStore& store, QWidget* parent, const Ui& ui);

    // The confirmation alert (shown by the default ask): the typed word's field, "Cancel" (the
    // default: Return and Escape cancel) and "Clear All" (objectName "clearAllButton").
    static QMessageBox* makeConfirmation(QWidget* parent);
};
