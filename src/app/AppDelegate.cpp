/*
 * Decides whether the process goes on to a normal run, and later ties the frame memory to the main
 * window. A batch mode or a refused agreement ends the launch early, before the updater and the
 * housekeeping are started. The window part waits for an activation, which queues an attempt on
 * the event loop; an attempt that finds no main window leaves the state open for the next one.
 */
#include "app/AppDelegate.h"

#include "app/AppIdentity.h"
#include "app/QuitController.h"
#include "app/UpdateController.h"

#include <QApplication>
#include <QDialog>
#include <QThreadPool>
#include <QWidget>
#include <cstdio>

// The window delegate takes its arguments from m_services, since the parameter has been moved from
// by then; this relies on m_services being declared first.
AppDelegate::AppDelegate(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_windowDelegate(m_services.defaults, m_services.screens, m_services.scheduler)
{
}

AppDelegate::Launch AppDelegate::applicationDidFinishLaunching(const QStringList& arguments, const QString& currentDirectory)
{
    const BatchFlags::Mode mode = BatchFlags::parse(arguments, currentDirectory);
    // Monostate stands for a normal launch; any other mode ends the process here with the tool's
    // status.
    if (!std::holds_alternative<std::monostate>(mode)) {
        if (!m_services.eyeTools) {
            std::fprintf(stdout, "[EyeCropExporter] The eye-state tools are not part of this build.\n");
            std::fflush(stdout);
            return { false, 1 };
        }
        int status = 0;
        if (const auto* run = std::get_if<BatchFlags::ExportEyeCrops>(&mode))
            status = m_services.eyeTools->run(run->sourceFolder, run->outputFolder);
        else if (const auto* rescan = std::get_if<BatchFlags::RescanEyeState>(&mode))
            status = m_services.eyeTools->rescanLabelledPhotos(rescan->folder);
        std::fflush(stdout);
        return { false, status };
    }

    QuitController& quit = m_services.quit;
    if (!EULAGate::runIfNeeded(m_services.defaults, m_services.askAgreement, [&quit] { quit.requestQuit(); }))
        return { false, 0 };

    m_services.updates.startUpdater();
    m_services.updates.checkForUpdatesInBackground();
    startHousekeeping();
    return { true, 0 };
}

void AppDelegate::startHousekeeping()
{
    // Without a housekeeping function the flag stays false, so housekeepingStarted() reports only
    // real starts.
    if (m_housekeepingStarted || !m_services.housekeeping)
        return;
    m_housekeepingStarted = true;
    QThreadPool* pool = m_services.housekeepingPool ? m_services.housekeepingPool : QThreadPool::globalInstance();
    pool->start(m_services.housekeeping);
}

void AppDelegate::applicationDidBecomeActive()
{
    if (m_didAttach || m_attachScheduled)
        return;
    // Activations that arrive before the queued call runs are folded into that one call.
    m_attachScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the attempt, so that after a failed one the next activation can queue
            // another.
            m_attachScheduled = false;
            attachIfNeeded();
        },
        Qt::QueuedConnection);
}

bool AppDelegate::attachIfNeeded()
{
    if (m_didAttach)
        return true;
    QWidget* window = mainAppWindow();
    if (!window)
        return false; // the next activation tries again
    // Set ahead of the calls below, so a nested call returns at once instead of attaching twice.
    m_didAttach = true;
    m_windowDelegate.attach(window);
    m_windowDelegate.applyStoredFrame(window);
    m_windowDelegate.observeScreenChanges(window);
    return true;
}

QWidget* AppDelegate::mainAppWindow()
{
    // The agreement window is recognised by its object name, the identifier plus a fixed suffix.
    const QString agreement = AppIdentity::identifier() + QLatin1String(EULAWindow::kIdentifierSuffix);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isWindow() || w->objectName() == agreement)
            continue;
        const Qt::WindowType type = w->windowType();
        if (type != Qt::Window || qobject_cast<QDialog*>(w))
            continue; // dialogs, panels, tool windows, popups
        if (w->windowFlags().testFlag(Qt::FramelessWindowHint))
            continue;
        if (w->testAttribute(Qt::WA_DontShowOnScreen) || w->parentWidget())
            continue;
        return w;
    }
    return nullptr;
}
