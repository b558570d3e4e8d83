/*
 * Answers an update check with an alert that names the running version and points to the system's
 * package manager.
 */
#include "app/UpdateController.h"

#include "platform/Resources.h"
#include "ui/kit/Alert.h"

#include <QMessageBox>

QString UpdateController::packageManagerMessage()
{
    return QStringLiteral("Vantelle %1 is installed and updated by your system's package manager. "
                          "To get a newer version, update your system's software.")
        .arg(Resources::appVersionString());
}

void UpdateController::checkForUpdates(QWidget* parent)
{
    QMessageBox* box = Alert::make(QStringLiteral("checkForUpdates"), QStringLiteral("Updates come from your system"),
                                   packageManagerMessage(), parent);
    box->setWindowTitle(QStringLiteral("Check for Updates"));
    Alert::addOk(box);
    // open() returns at once and no pointer to the box is kept, so it must delete itself when
    // closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
