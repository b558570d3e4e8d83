#pragma once
// The name under which screens mention the external RAW editor: its desktop entry's Name, else
// its program's file name. Follows a detector's editor; the desktop entry is read off the main
// thread and the name published on it. Main thread only.
#include "platform/Observable.h"

#include <QString>
#include <optional>

class LightroomDetector;

using OptionalString = std::optional<QString>;

class EditorDisplayName : public QObject {
    Q_OBJECT
    // Nothing while no editor is known (or its name is still being read).
    VT_PUBLISHED_DISTINCT(OptionalString, name, setName)

public:
    // The name of the application's detector's editor.
    static EditorDisplayName& shared();

    explicit EditorDisplayName(LightroomDetector& detector, QObject* parent = nullptr);

    // The name of an editor path: a desktop entry's Name (its file name without ".desktop"
    // when the entry cannot be read), else the path's file name. Reads the file; any thread.
    static OptionalString nameOf(const OptionalString& appURL);

private:
    void follow();

    LightroomDetector& m_detector;
    quint64 m_generation = 0;
};
