/*
 * Keeps a display name in step with the detector's editor path. Each change starts a background
 * read of the name, and a counter makes sure that only the read for the latest path is published.
 */
#include "export/EditorDisplayName.h"

#include "export/DesktopEntry.h"
#include "export/LightroomDetector.h"
#include "platform/BackgroundWork.h"
#include "platform/ThreadPools.h"

#include <QFileInfo>

EditorDisplayName& EditorDisplayName::shared()
{
    static EditorDisplayName* const instance = new EditorDisplayName(LightroomDetector::shared());
    return *instance;
}

EditorDisplayName::EditorDisplayName(LightroomDetector& detector, QObject* parent)
    : QObject(parent)
    , m_detector(detector)
{
    connect(&detector, &LightroomDetector::appURLChanged, this, &EditorDisplayName::follow);
    // The signal only reports later changes, so the path already known is read here.
    follow();
}

OptionalString EditorDisplayName::nameOf(const OptionalString& appURL)
{
    if (!appURL || appURL->isEmpty())
        return std::nullopt;
    const QFileInfo info(*appURL);
    if (info.suffix().compare(QLatin1String("desktop"), Qt::CaseInsensitive) == 0) {
        if (const auto entry = DesktopEntry::read(*appURL); entry && !entry->name.trimmed().isEmpty())
            return entry->name.trimmed();
        // Strips only the last suffix: "org.example.App.desktop" becomes "org.example.App".
        return info.completeBaseName();
    }
    return info.fileName();
}

void EditorDisplayName::follow()
{
    // Raised before the empty case too, so a read still running can't bring back a name after the
    // editor is gone.
    const quint64 generation = ++m_generation;
    const OptionalString app = m_detector.appURL();
    if (!app) {
        setName(std::nullopt);
        return;
    }
    BackgroundWork::run(
        ThreadPools::background(), this, [app] { return nameOf(app); },
        [this, generation](const OptionalString& name) {
            if (generation == m_generation)
                setName(name);
        });
}
