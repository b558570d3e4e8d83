#pragma once
// The end-user agreement gate: before the launch goes on, the current version of the agreement
// must have been accepted. Acceptance is kept in the user defaults ("eula.acceptedVersion", an
// integer, and "eula.acceptedAt", a date). Main thread only.
#include <QDialog>
#include <QScrollArea>
#include <QString>
#include <functional>
#include <optional>

class QTextEdit;
class UserDefaults;

namespace EULAStore {
inline constexpr int kCurrentVersion = 2;
inline constexpr const char* kAcceptedVersionKey = "eula.acceptedVersion";
inline constexpr const char* kAcceptedAtKey = "eula.acceptedAt";
// The stored version when it is an integer; nullopt for an absent key, a string or a fraction.
std::optional<qint64> acceptedVersion(const UserDefaults& defaults);
} // namespace EULAStore

namespace EULA {
// The agreement text: the resource "EULA.txt" as read, or the built-in notice when the
// resource is missing, unreadable, not UTF-8 or blank.
QString text();
// The same rule for a given file (nullopt: no resource).
QString text(const std::optional<QString>& resourcePath);
QString fallbackNotice();
} // namespace EULA

namespace EULAGate {
// Shows the agreement and answers whether the user agreed (the default shows EULAWindow).
using Ask = std::function<bool(const QString& text)>;
bool askWithWindow(const QString& text);

// True at once when the current version was accepted before (nothing shown or written).
// Otherwise asks; agreeing stores the version and then the date and answers true; declining
// writes nothing, calls requestQuit and answers false.
bool runIfNeeded(UserDefaults& defaults, const Ask& ask, const std::function<void()>& requestQuit);
} // namespace EULAGate

// A read-only text that scrolls but is neither selectable nor focusable.
class ScrollingTextView : public QWidget {
    Q_OBJECT
public:
    explicit ScrollingTextView(const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text); // an unchanged text keeps its scroll position
    QTextEdit* textView() const { return m_text; }

private:
    QTextEdit* m_text = nullptr;
};

// The content of the agreement window: header, agreement text, footer with Decline and I Agree.
class EULAView : public QWidget {
    Q_OBJECT
public:
    EULAView(const QString& text, std::function<void()> onAgree, std::function<void()> onDecline,
             QWidget* parent = nullptr);
    ScrollingTextView* textView() const { return m_textView; }

private:
    ScrollingTextView* m_textView = nullptr;
};

// The agreement window: 640 × 580, titled, no close button, not resizable, application
// modal. Return agrees; Quit's key (Ctrl+Q) declines; Escape and the window manager's close
// do nothing.
class EULAWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kIdentifierSuffix = ".eula";
    explicit EULAWindow(const QString& text, QWidget* parent = nullptr);
    bool agreed() const { return m_agreed; }
    EULAView* view() const { return m_view; }

    void reject() override {} // Escape does nothing
protected:
    void closeEvent(QCloseEvent* event) override;

private:
    EULAView* m_view = nullptr;
    bool m_agreed = false;
    bool m_finishing = false;
};
