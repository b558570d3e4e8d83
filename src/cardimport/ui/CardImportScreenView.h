#pragma once
// The content of the card-import sheet: while an import is set up and run, the import screen
// (header, source and destination panels, the pre-copy notice or the progress, the error line,
// the result summary and a footer with its text and the buttons of the phase); after a
// verified import, the success screen instead. It reads the manager's published fields,
// assigns the setup fields the user edits and calls the manager's operations; the only other
// write is the stop request on the run's cancel flag.
//
// The texts and the footer's buttons are pure functions of what they show. The screen is
// rebuilt on a later turn after the manager publishes (never inside a button's own click);
// typing a subfolder name only updates the footer in place. Main thread only.
#include "cardimport/CardImportManager.h"
#include "cardimport/ui/FolderPicker.h"

#include <QMap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class FilterToggleButton;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class TransferFolderBox;
class TransferProgressRow;

// What the screen reaches outside itself.
struct CardImportScreenEnvironment {
    std::shared_ptr<FolderPicker> picker;                                 // null: the file dialog
    std::function<std::optional<qint64>(const QString& path)> freeSpace; // null: the file system's answer
};

class CardImportScreenView : public QWidget {
    Q_OBJECT
public:
    using Phase = CardImportManager::Phase;
    using Slot = CardImportManager::Slot;
    using Environment = CardImportScreenEnvironment;

    CardImportScreenView(CardImportManager& manager, std::function<void()> onClose, Environment environment = {},
                         QWidget* parent = nullptr);
    ~CardImportScreenView() override;

    // ---- Texts ----
    // What the footer text depends on.
    struct Setup {
        Phase phase = Phase::setup;
        bool hasSourceA = false;
        bool hasSourceB = false;
        bool hasDestination = false;
        bool singleFolder = true;
        QString nameA;
        QString nameB;
        std::optional<QString> blockingReason;
    };
    static QString footerText(const Setup& setup);
    // Spaces and tabs trimmed from both ends; line breaks kept.
    static QString trimmedName(const QString& name);
    // A progress row's target: the trimmed subfolder name in subfolder mode when not empty,
    // else the destination's last component, else "Destination".
    static QString targetLabel(bool singleFolder, const QString& name, const std::optional<QString>& destination);
    QString targetLabel(Slot slot) const;
    // The free-space detail of the destination box: "1.2 GB free".
    static QString freeSpaceText(qint64 bytes);

    // ---- The footer's buttons ----
    enum class Button { cancel, startImport, cancelNotice, overwrite, keepBoth, continueImport, stopImport, back, done, ok };
    struct ButtonSpec {
        Button button;
        QString title;
        int width = 100;
        bool active = false;    // drawn highlighted
        bool red = false;       // active colour red instead of the accent
        bool enabled = true;
        bool isDefault = false; // Return
        bool isCancel = false;  // Escape
        QString help;
        bool operator==(const ButtonSpec&) const = default;
    };
    // Left to right, for the phase and the notice; none while succeeded. During the preparation,
    // Stop Import ends it at any step.
    static QList<ButtonSpec> footerButtons(Phase phase, const std::optional<CardImportPreCopyNotice>& notice,
                                           const std::optional<QString>& blockingReason);

    // ---- The pre-copy notice's texts ----
    // Whether some file of the import is already at the destination (present or differing).
    static bool anyAtDestination(const CardImportPreCopyNotice& notice);
    // By what the notice says: clashes first, then files already there, then unsupported names.
    static QString noticeHeading(const CardImportPreCopyNotice& notice);
    static QString alreadyPresentText(); // shown only when anyAtDestination
    static QString unsupportedTitle();
    static QString unsupportedText(int count); // grouped in the user's locale
    static QString identicalText(int count); // grouped in the user's locale
    // Files of one source that are copies of others of that source (grouped count).
    static QString identicalWithinText(const QString& label, int count);
    static QString clashTitle();
    static QString clashText(int count); // grouped in the user's locale
    static QString conflictTitle();
    static QString conflictText(int count); // plain digits
    // "• example" lines, then "…and N more…" (N plain) when fewer examples than the count.
    static QStringList exampleLines(const QStringList& examples, int count, const QString& remainder);

    // ---- Summary and success ----
    static QString resultTitle(const CardImportPairResult& result);
    static QString nothingDeletedText();
    // Every result's log lines in order, one per line.
    static QString logText(const QList<CardImportPairResult>& results);

    // ---- Operation ----
    // Return: the default button of what is shown; false when there is none.
    bool pressDefault();
    // Escape: the cancel button of what is shown; false when there is none.
    bool pressCancel();
    // Builds a pending rebuild now (tests and screenshots; the screen does it on its own).
    void flush();

    // ---- Parts, for tests and screenshots ----
    FilterToggleButton* button(Button button) const;
    // A widget by object name (labels, fields, buttons of the panels).
    QWidget* part(const QString& objectName) const;
    QString footerTextShown() const;
    bool showsSuccessScreen() const;
    QList<TransferProgressRow*> progressRows() const;
    bool isLogExpanded() const { return m_showLog; }
    // The height the screen needs at its fixed width (the button bar's included while the
    // screen holds it).
    int neededHeight() const;
    // The bar with the buttons of what is shown (the footer, or the success screen's buttons):
    // at the screen's bottom until a sheet takes it to keep it in view below scrolling content.
    QWidget* buttonBar() const { return m_buttonBar; }
    QWidget* takeButtonBar();
    // The height the button bar needs at the screen's width.
    int buttonBarHeight() const;
    // The part of what is shown that a change of phase brought (the notice, the progress, the
    // error, the result), if any.
    QWidget* phasePanel() const { return m_phasePanel; }

    // The content was rebuilt or changed its height.
    Q_SIGNAL void contentChanged();
    const std::optional<QString>& blockingReason() const { return m_blocking; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRebuild();
    void rebuild();
    void setupChanged();
    void refreshFooter();
    void askFreeSpace();
    void pickFolder(const FolderPicker::Purpose& purpose, std::function<void(const QString&)> chosen);

    QWidget* importScreen();
    QWidget* header();
    QWidget* sourcePanel(Slot slot);
    QWidget* destinationPanel();
    TransferFolderBox* waitingBox(const std::optional<QString>& folder, const std::optional<QString>& detail,
                                  CardImportManager::Place place, const QString& placeholder, const QString& icon,
                                  QWidget* parent) const;
    QWidget* noticePanel(const CardImportPreCopyNotice& notice);
    QWidget* progressPanel();
    QWidget* summaryPanel();
    QWidget* successScreen();
    QWidget* footer();
    QWidget* errorLine(const QString& message);

    CardImportManager& m_manager;
    std::function<void()> m_onClose;
    Environment m_env;
    bool m_showLog = false;
    std::optional<QString> m_blocking;
    std::optional<QString> m_freeSpaceFor;
    std::optional<qint64> m_freeBytes;
    quint64 m_freeSpaceAsk = 0;
    bool m_rebuildPending = false;

    QVBoxLayout* m_column = nullptr;
    QPointer<QWidget> m_content;
    QWidget* m_buttonBar = nullptr;
    QPointer<QWidget> m_barContent; // what the button bar holds now
    QPointer<QWidget> m_phasePanel;
    QPointer<QLabel> m_footerText;
    QPointer<TransferFolderBox> m_destinationBox;
    QMap<Button, QPointer<FilterToggleButton>> m_buttons;
};
