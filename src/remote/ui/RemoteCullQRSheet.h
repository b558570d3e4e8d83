#pragma once
// The sheet over the main window that starts a remote-culling session and lets a phone join
// it: when first shown it starts a session unless one runs, then shows the session's address
// as a QR code until a device connects, and then which image the device is on. "Stop" ends
// the session; "Done" (Return) only closes the sheet and the session goes on under the
// banner. The address is never shown as text. Main thread only.
#include <QDialog>
#include <QPointer>

class FilterToggleButton;
class ImageStore;
class QVBoxLayout;
class RemoteCullServer;

class RemoteCullQRSheet : public QDialog {
    Q_OBJECT
public:
    enum class State { starting, failed, waiting, connected };

    static constexpr int sheetWidth = 420;
    static constexpr int codeSide = 240;

    RemoteCullQRSheet(ImageStore& store, RemoteCullServer& server, QWidget* parent = nullptr);

    // The state for the server's published values and the last start attempt.
    static State stateFor(bool hasSessionURL, bool isConnected, bool startFailed);
    // "Connected — image N of M", N counted from 1.
    static QString connectedText(int currentIndex, int itemCount);
    static QString failedText();
    static QString scanHint();

    State state() const { return m_state; }
    bool startFailed() const { return m_startFailed; }
    // The status area's texts, top to bottom.
    QStringList statusTexts() const;
    // The QR code as drawn (null when none is shown).
    QImage shownCode() const;
    FilterToggleButton* stopButton() const { return m_stop; }
    FilterToggleButton* doneButton() const { return m_done; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void stopPressed();
    void donePressed();

    ImageStore& m_store;
    RemoteCullServer& m_server;
    bool m_startFailed = false;
    bool m_appeared = false;
    State m_state = State::starting;
    QString m_codeFor;
    QImage m_code;
    QVBoxLayout* m_statusColumn = nullptr;
    QPointer<QWidget> m_status;
    FilterToggleButton* m_stop = nullptr;
    FilterToggleButton* m_done = nullptr;
};
