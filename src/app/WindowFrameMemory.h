#pragma once
// The main window's frame, remembered separately for every arrangement of displays, in the
// user defaults under "windowFramesByDisplay": a dictionary from the arrangement's key text to
// the frame's JSON text. Frames are the window's geometry without the window manager's
// decorations, in global logical pixels. Main thread only.
#include <QList>
#include <QRect>
#include <QString>
#include <memory>
#include <optional>

class UserDefaults;

// One connected screen: its whole area and the part windows may use.
struct ScreenInfo {
    QRect frame;
    QRect visibleFrame;
    bool isPrimary = false;
};

// The connected screens, in the platform's order (injectable for tests).
class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    virtual QList<ScreenInfo> screens() const = 0;
    // The screens of this application (QGuiApplication::screens()).
    static std::shared_ptr<ScreenSource> system();
};

struct DisplayFingerprint {
    struct Screen {
        qint64 width = 0;
        qint64 height = 0;
        qint64 originX = 0;
        qint64 originY = 0;
        bool operator==(const Screen&) const = default;
    };
    QList<Screen> screens; // sorted by originX, then originY (stable)
    bool operator==(const DisplayFingerprint&) const = default;

    static DisplayFingerprint of(const QList<ScreenInfo>& screens);
    static DisplayFingerprint current(const ScreenSource& source);
    // Compact JSON: {"screens":[{"width":…,"height":…,"originX":…,"originY":…},…]}.
    QString stringKey() const;
};

// The stored form of a frame: {"x":…,"y":…,"width":…,"height":…}.
namespace CodableRect {
QString encode(const QRectF& frame);
// nullopt unless the text is a JSON object with all four members as numbers.
std::optional<QRectF> decode(const QString& text);
} // namespace CodableRect

class WindowFrameStore {
public:
    static constexpr const char* key = "windowFramesByDisplay";
    explicit WindowFrameStore(UserDefaults& defaults);

    // Replaces the entry of the arrangement; other entries stay.
    void save(const QRectF& frame, const DisplayFingerprint& fingerprint);
    std::optional<QRectF> frame(const DisplayFingerprint& fingerprint) const;

private:
    UserDefaults& m_defaults;
};

namespace WindowPlacement {
// Height of the strip at the top of a window that must stay reachable to move it.
inline constexpr int kTitleBarHeight = 30;
// The least part of that strip, in pixels each way, that must lie on a screen's visible area.
inline constexpr int kReachableWidth = 60;
inline constexpr int kReachableHeight = 10;

// A stored frame as a window can take it: nullopt when a value is not finite, the size is not
// positive, or it is narrower or lower than `minimum` (the window's least size); otherwise the
// frame with its values held within what a window can have, then made whole numbers.
std::optional<QRect> usableFrame(const QRectF& stored, const QSize& minimum);
// Whether a frame's title bar (the strip above its top edge, where the window manager puts it)
// lies far enough on one screen's visible area for the user to grab it.
bool isReachable(const QRect& frame, const QList<ScreenInfo>& screens);
// The frame of a window of `size` centred on the primary screen's visible area (the first
// screen when none is marked primary), shrunk to fit; `size` itself without screens.
QRect centredOnPrimary(const QSize& size, const QList<ScreenInfo>& screens);
} // namespace WindowPlacement
