#include "projects/ui/LauncherView.h"

#include "platform/Resources.h"
#include "projects/ProjectStore.h"
#include "ui/kit/Theme.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

std::optional<QString> droppedFolder(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls())
        return std::nullopt;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir())
            return url.toLocalFile();
    }
    return std::nullopt;
}

} // namespace

LauncherView::LauncherView(ProjectStore& projectStore, QWidget* parent)
    : QWidget(parent)
    , m_projectStore(projectStore)
{
    setObjectName(QStringLiteral("launcher"));
    setAcceptDrops(true);
    setMinimumSize(720, 480);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(10);
    column->addStretch(1);

    auto* logo = new QLabel(this);
    if (const auto path = Resources::path(QStringLiteral("vantelle.png")))
        logo->setPixmap(QPixmap(*path).scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    column->addWidget(logo, 0, Qt::AlignHCenter);

    auto* title = new QLabel(QStringLiteral("Vantelle"), this);
    title->setFont(Theme::Typography::system(28, QFont::Bold));
    column->addWidget(title, 0, Qt::AlignHCenter);

    auto* version = new QLabel(QStringLiteral("Version %1").arg(Resources::appVersionString()), this);
    version->setObjectName(QStringLiteral("launcherVersion"));
    version->setFont(Theme::Typography::system(12));
    QPalette pal = version->palette();
    pal.setColor(QPalette::WindowText, Theme::Colors::secondaryText());
    version->setPalette(pal);
    column->addWidget(version, 0, Qt::AlignHCenter);

    column->addSpacing(18);
    auto* hint = new QLabel(QStringLiteral("Open a folder of camera files to start culling, or drop one here."), this);
    hint->setFont(Theme::Typography::system(13));
    column->addWidget(hint, 0, Qt::AlignHCenter);

    auto* open = new QPushButton(QStringLiteral("Open Folder…"), this);
    open->setObjectName(QStringLiteral("launcherOpenFolder"));
    open->setDefault(true);
    connect(open, &QPushButton::clicked, this, &LauncherView::chooseFolder);
    column->addWidget(open, 0, Qt::AlignHCenter);
    column->addStretch(2);
}

void LauncherView::openFolder(const QString& folderPath)
{
    m_projectStore.beginOpeningFolder(folderPath);
}

void LauncherView::chooseFolder()
{
    auto* dialog = new QFileDialog(window(), QStringLiteral("Choose a folder of images to cull"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Open"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, &LauncherView::openFolder);
    dialog->open();
}

void LauncherView::dragEnterEvent(QDragEnterEvent* event)
{
    if (droppedFolder(event->mimeData()))
        event->acceptProposedAction();
}

void LauncherView::dropEvent(QDropEvent* event)
{
    if (const auto folder = droppedFolder(event->mimeData())) {
        event->acceptProposedAction();
        openFolder(*folder);
    }
}
