/*
 * Assembles the develop view's bottom row: badge and culling clock on the left, the view buttons
 * and the folder button on the right. The bar owns no view state; it asks the host whether the
 * face strip shows and passes clicks back through the host's callbacks. Store and settings signals
 * lead to refresh(), which only switches visibility and the face button's look. The clock controls
 * and the folder button follow the store by themselves.
 */
#include "ui/bars/DevelopBottomBar.h"

#include "library/ImageStore.h"
#include "settings/AppSettings.h"
#include "ui/bars/BottomBarParts.h"
#include "ui/bars/CullTimerControls.h"
#include "ui/bars/OutlinedBox.h"
#include "ui/bars/ToolbarIconButton.h"
#include "ui/kit/FilterToggleButton.h"

#include <QHBoxLayout>

DevelopBottomBar::DevelopBottomBar(ImageStore& store, AppSettings& settings, ProjectStore& projects, Host host,
                                   QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_settings(settings)
    , m_host(std::move(host))
{
    setObjectName(QStringLiteral("developBottomBar"));
    setAutoFillBackground(true); // the window background: the raised surface
    setFixedHeight(barHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(12);

    m_hq = new HQBadge(m_store, this);
    m_hqRule = OutlinedBox::rule(20, Qt::Vertical, this);
    // Created even when the setting hides it, so that refresh() only has to switch its visibility.
    m_cull = new CullTimerControls(m_store, this);
    row->addWidget(m_hq, 0, Qt::AlignVCenter);
    row->addWidget(m_hqRule, 0, Qt::AlignVCenter);
    row->addWidget(m_cull, 0, Qt::AlignVCenter);
    // Takes up the free width, which keeps the button group and the folder button at the right
    // edge while the parts on the left come and go.
    row->addStretch(1);

    // The outline belongs to the group, so the two buttons and the rule between them, with no
    // spacing, read as one control.
    auto* group = new OutlinedBox(8, this);
    auto* buttons = new QHBoxLayout(group);
    buttons->setContentsMargins(2, 2, 2, 2);
    buttons->setSpacing(0);
    m_face = new ToolbarIconButton({ .systemImage = QStringLiteral("person.crop.rectangle"), .help = QStringLiteral("Show Faces"),
                                     .size = 34, .fontSize = 16,
                                     .action = [this] {
                                         m_host.setFaceStripVisible(!m_host.faceStripVisible());
                                         // Called directly because the bar connects to no signal
                                         // about the face strip; without it the icon would keep
                                         // showing the state before the click.
                                         refresh();
                                     } },
                                   group);
    m_grid = new ToolbarIconButton({ .systemImage = QStringLiteral("square.grid.2x2"),
                                     .help = QStringLiteral("Switch to Grid View (G)"), .size = 34, .fontSize = 16,
                                     .action = [this] { m_host.onSwitchToGrid(); } },
                                   group);
    buttons->addWidget(m_face);
    buttons->addWidget(OutlinedBox::rule(34, Qt::Vertical, group));
    buttons->addWidget(m_grid);
    row->addWidget(group, 0, Qt::AlignVCenter);

    row->addWidget(OutlinedBox::rule(20, Qt::Vertical, this), 0, Qt::AlignVCenter);
    m_openFolder = BottomBarParts::openFolderButton(m_store, projects, this);
    row->addWidget(m_openFolder, 0, Qt::AlignVCenter);

    connect(&m_store, &ImageStore::isHiResPreviewCompleteChanged, this, &DevelopBottomBar::refresh);
    connect(&m_settings, &AppSettings::showCullOverlayChanged, this, &DevelopBottomBar::refresh);
    // Comes last, since refresh() uses the badge, its rule, the clock controls and the face
    // button, and also calls into the host.
    refresh();
}

void DevelopBottomBar::refresh()
{
    const bool hq = m_store.isHiResPreviewComplete();
    m_hq->setVisible(hq);
    // The rule hides with the badge, or it would stand alone at the start of the row.
    m_hqRule->setVisible(hq);
    m_cull->setVisible(m_settings.showCullOverlay());
    // A host without this callback counts as having the strip hidden; testing it first avoids
    // calling something that isn't set.
    const bool faces = m_host.faceStripVisible && m_host.faceStripVisible();
    // The filled icon and the active look both follow the same value, so they can't disagree.
    m_face->setSystemImage(faces ? QStringLiteral("person.crop.rectangle.fill") : QStringLiteral("person.crop.rectangle"));
    m_face->setActive(faces);
}
