#include "app/UpdateController.h"

#include "platform/Resources.h"

#include <QMessageBox>

QString UpdateController::packageManagerMessage()
{
    return QStringLiteral("Vantelle %1 is installed and updated by your system's package manager. "
                          "To get a newer version, update your system's software.")
        .arg(Resources::appVersionString());
}

void UpdateController::checkForUpdates(QWidget* parent)
{
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Check for Updates"),
                                QStringLiteral("Updates come from your system"), QMessageBox::Ok, parent);
    box->setInformativeText(packageManagerMessage());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
