#pragma once
// Updates come from the system's package manager: the program downloads and runs nothing.
// Starting the updater and the background check at launch do nothing; the interactive check
// says where updates come from. Main thread only.
#include <QObject>

class QWidget;

class UpdateController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Called once on the normal launch path, after the agreement was accepted.
    void startUpdater() { m_started = true; }
    void checkForUpdatesInBackground() {}
    bool isStarted() const { return m_started; }

    static QString packageManagerMessage();
    // "Check for Updates…": tells the user where updates come from.
    void checkForUpdates(QWidget* parent);

private:
    bool m_started = false;
};
