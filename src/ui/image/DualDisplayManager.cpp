#include "ui/image/DualDisplayManager.h"

#include "ui/image/DualDisplayPreviewView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

namespace {

// The preview's top-level window. Its close button tells the manager, unless the manager has
// detached itself first (its own close()).
class PreviewWindow : public QWidget {
public:
    explicit PreviewWindow(std::function<void()> onUserClose)
        : m_onUserClose(std::move(onUserClose))
    {
    }
    void detach() { m_onUserClose = nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        QWidget::closeEvent(event);
        if (auto onClose = std::exchange(m_onUserClose, nullptr))
            onClose();
    }

private:
    std::function<void()> m_onUserClose;
};

qint64 area(const QRect& rect)
{
    return qint64(rect.width()) * qint64(rect.height());
}

// The window the preview keeps away from: the active window (never the preview itself), else
// the main window.
QWidget* referenceWindow(const QWidget* preview)
{
    if (QWidget* active = QApplication::activeWindow(); active && active != preview)
        return active;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != preview && top->isVisible() && qobject_cast<QMainWindow*>(top))
            return top;
    return nullptr;
}

} // namespace

DualDisplayManager& DualDisplayManager::shared()
{
    static auto* instance = new DualDisplayManager(qApp);
    return *instance;
}

DualDisplayManager::DualDisplayManager(QObject* parent)
    : QObject(parent)
{
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &DualDisplayManager::screenRemoved);
}

DualDisplayManager::~DualDisplayManager()
{
    if (m_previewWindow) {
        static_cast<PreviewWindow*>(m_previewWindow.data())->detach();
        delete m_previewWindow.data();
    }
}

std::optional<int> DualDisplayManager::pickTargetScreen(const QList<QRect>& fullGeometries, std::optional<int> current)
{
    if (fullGeometries.size() <= 1)
        return std::nullopt;
    std::vector<int> candidates;
    for (int i = 0; i < fullGeometries.size(); ++i)
        if (i != current)
            candidates.push_back(i);
    // Strictly larger first; equals keep the system's order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](int a, int b) { return area(fullGeometries[a]) > area(fullGeometries[b]); });
    if (candidates.empty())
        return std::nullopt;
    return candidates.front();
}

DualDisplayPreviewView* DualDisplayManager::previewView() const
{
    return m_previewView;
}

bool DualDisplayManager::hasSecondScreen()
{
    return QGuiApplication::screens().size() >= 2;
}

void DualDisplayManager::open(ImageStore& store, AppSettings& settings, ProjectStore& projectStore)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() <= 1)
        return;
    std::optional<int> current;
    if (QWidget* reference = referenceWindow(m_previewWindow); reference && reference->screen())
        if (const int index = int(screens.indexOf(reference->screen())); index >= 0)
            current = index;
    QList<QRect> geometries;
    for (QScreen* screen : screens)
        geometries << screen->geometry();
    const std::optional<int> target = pickTargetScreen(geometries, current);
    if (!target)
        return;
    QScreen* screen = screens.at(*target);

    // A window opened before is closed, never left open untracked.
    close();

    auto* window = new PreviewWindow([this] { close(); });
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_QuitOnClose, false); // never keeps the program running alone
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                           | Qt::WindowCloseButtonHint);
    window->setWindowTitle(QString::fromUtf8(windowTitle));
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* view = new DualDisplayPreviewView(store, settings, projectStore, *this, window);
    column->addWidget(view);
    window->setScreen(screen);
    window->setGeometry(screen->availableGeometry());

    m_previewWindow = window;
    m_previewView = view;
    m_targetScreen = screen;
    setIsActive(true);

    // Shown in front without taking the keyboard from the main window. Where the system places
    // windows itself (Wayland), full screen is the one way onto a chosen screen.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        window->showFullScreen();
    else
        window->show();
}

void DualDisplayManager::close()
{
    if (QPointer<QWidget> window = std::exchange(m_previewWindow, nullptr)) {
        static_cast<PreviewWindow*>(window.data())->detach();
        window->close();
        window->deleteLater();
    }
    m_previewView = nullptr;
    m_targetScreen = nullptr;
    setIsActive(false);
    setPreviewForceHighRes(false);
    setPreviewFaceStripVisible(false);
}

void DualDisplayManager::requestZoomToggle(bool forceHighRes)
{
    if (forceHighRes)
        setPreviewForceHighRes(true);
    setPreviewZoomToggleSignal(previewZoomToggleSignal() + 1);
}

// A preview whose screen goes, or that has no other screen left beside it, closes: the bar's
// toggle hides with one screen, and nothing else could end it.
void DualDisplayManager::screenRemoved(QScreen* screen)
{
    if (!m_previewWindow)
        return;
    const QList<QScreen*> screens = QGuiApplication::screens();
    const qsizetype left = screens.size() - (screens.contains(screen) ? 1 : 0);
    if (screen == m_targetScreen || screen == m_previewWindow->screen() || left < 2)
        close();
}
