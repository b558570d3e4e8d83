/*
 * Builds the settings dialog and swaps its pages. The constructor lays out the fixed frame and
 * then calls select, the same path a tab click takes: the old page is discarded, buildTab makes
 * the new tab from the environment, and a padded page carries it into the scroll area. The
 * environment holds references, so the objects behind them must outlive the dialog. The cache
 * callbacks made by previewCacheServices stand apart from this and hold the store weakly, since
 * they can run after it has gone.
 */
#include "ui/settings/KeyPreferencesView.h"

#include "files/FaceAnalyzer.h"
#include "library/HiResPreviewGenerator.h"
#include "library/ImageStore.h"
#include "platform/Scheduler.h"
#include "settings/SettingsPresenter.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"
#include "ui/settings/ADHDModeTab.h"
#include "ui/settings/BackupTab.h"
#include "ui/settings/GeneralTab.h"
#include "ui/settings/KeyBindingsTab.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsLabels.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

PreviewCacheSettings::Services KeyPreferencesView::previewCacheServices(ImageStore& store)
{
    // A QPointer turns null when the store is destroyed, so each callback checks it before use.
    QPointer<ImageStore> s(&store);
    PreviewCacheSettings::Services services;
    services.stopPreviewWork = [s](std::function<void()> proceed) {
        // Without a store or generator no render can be under way, so the deletion may start at
        // once.
        HiResPreviewGenerator* generator = s ? s->hiResPreviewGenerator() : nullptr;
        if (!generator) {
            proceed();
            return;
        }
        // Cancelling need not end the pass immediately, so the running state is read only
        // afterwards. If a pass is still going, proceed is put off until it reports its end.
        generator->cancel();
        if (!generator->isPassRunning()) {
            proceed();
            return;
        }
        // Renders already running finish first, so none writes into the deleted folders.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(generator, &HiResPreviewGenerator::passEnded, generator,
                                       [generator, connection, proceed](quint64, bool) {
                                           // A pass can end while another is running; the wait
                                           // then goes on to the next passEnded.
                                           if (generator->isPassRunning())
                                               return;
                                           // Disconnecting first makes proceed run once, not after
                                           // each later pass. The handle lives in a shared pointer
                                           // because connect returns it only after this closure
                                           // has been created.
                                           QObject::disconnect(*connection);
                                           proceed();
                                       });
    };
    services.cachesCleared = [s] {
        // The analyser is shared by the application, so its memory is cleared even when the store
        // is gone.
        FaceAnalyzer::shared().clearMemoryCache();
        if (!s)
            return;
        s->setIsHiResPreviewComplete(false);
        // The counter tells of a clearing by changing: 4 becomes 5, then 6, so two clearings in a
        // row stay distinct, which a flag could not show.
        s->setHqCacheClearedSignal(s->hqCacheClearedSignal() + 1);
        s->refreshHiResPreviewStatus(s->items());
    };
    return services;
}

KeyPreferencesView::KeyPreferencesView(Environment environment, SettingsTab selection, QWidget* parent)
    : QDialog(parent)
    , m_env(std::move(environment))
    , m_selection(selection)
{
    // Filled in before any page is built, so every Key Bindings page made later gets the same
    // scheduler.
    if (!m_env.scheduler)
        m_env.scheduler = Scheduler::shared();
    setObjectName(QStringLiteral("settingsSheet"));
    setWindowTitle(QStringLiteral("Settings"));
    setFixedSize(kWidth, kHeight);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(20);

    auto* title = new QHBoxLayout;
    auto* heading = new ThemedLabel(QStringLiteral("Settings"), Theme::Typography::system(26, QFont::Bold),
                                    ThemedLabel::Ink::primary, this);
    title->addWidget(heading, 0, Qt::AlignBaseline);
    title->addStretch(1);
    title->addWidget(new ThemedLabel(QStringLiteral("Changes are saved immediately"), Theme::Typography::system(11),
                                     ThemedLabel::Ink::secondary, this),
                     0, Qt::AlignBaseline);
    column->addLayout(title);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    for (SettingsTab tab : allCases<SettingsTab>()) {
        auto* button = new FilterToggleButton(settingsButtonOptions(SettingsLabels::tabTitle(tab),
                                                                    SettingsLabels::tabButtonWidth(tab), 30,
                                                                    [this, tab] { select(tab); }, tab == m_selection),
                                              this);
        m_tabButtons[tab] = button;
        bar->addWidget(button, 0, Qt::AlignVCenter);
    }
    bar->addStretch(1);
    column->addLayout(bar);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the page width equal on short and long tabs. With the
    // horizontal bar off, content wider than the viewport would be cut.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(m_scroll, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    FilterToggleButton::Options done = settingsButtonOptions(
        QStringLiteral("Done"), 100, 33,
        [this] {
            // The presenter is told first. A listener may close the sheet in response, so accept
            // runs only if it is still visible.
            SettingsPresenter::shared().setIsShowing(false);
            if (isVisible())
                accept();
        },
        true);
    // While a key row records, its application filter takes Escape before this shortcut, so the
    // first Escape ends the recording and a second one closes the sheet.
    done.keyboardShortcut = QKeySequence(Qt::Key_Escape);
    m_done = new FilterToggleButton(done, this);
    bottom->addWidget(m_done);
    column->addLayout(bottom);

    // Must stay last: select uses the tab buttons and the scroll area created above.
    select(m_selection);
}

// Choosing the current tab again is not short-circuited; it rebuilds the page as well. Pointers
// obtained from content() are therefore stale after any call.
void KeyPreferencesView::select(SettingsTab tab)
{
    m_selection = tab;
    for (const auto& [t, button] : m_tabButtons)
        button->setActive(t == tab);
    // The old tab goes at once (its rows stop recording); the new one is built afresh.
    if (QWidget* old = m_scroll->takeWidget()) {
        // takeWidget gives the page back to the caller, so it has to be deleted here.
        old->hide();
        old->deleteLater();
    }
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(page);
    // Room for the always-shown scroll bar on the trailing side.
    layout->setContentsMargins(0, 0, 12, 8);
    m_content = buildTab(tab);
    layout->addWidget(m_content);
    layout->addStretch(1);
    m_scroll->setWidget(page);
    // Otherwise the scroll position of the previous tab could carry over to the new one.
    m_scroll->verticalScrollBar()->setValue(0);
}

void KeyPreferencesView::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    // A hairline edge keeps the sheet apart from the window under it, framed or not.
    QPainter p(this);
    p.setPen(QPen(Theme::Colors::separator(), 1));
    // A pen 1 wide is centred on its path, so the half-pixel inset keeps the line inside: at 640
    // by 680 the path runs from 0.5 to 639.5 across and to 679.5 down.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

QWidget* KeyPreferencesView::buildTab(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general:
        return new GeneralTab(m_env.appSettings, m_env.cardInsert, m_env.previewCache);
    case SettingsTab::keyBindings:
        return new KeyBindingsTab(m_env.bindings, m_env.scheduler);
    case SettingsTab::adhdMode:
        return new ADHDModeTab(m_env.appSettings);
    case SettingsTab::backup:
        return new BackupTab(m_env.backup);
    }
    // Reached only for a value outside the enumerators. An empty widget spares select a null
    // check.
    return new QWidget;
}
