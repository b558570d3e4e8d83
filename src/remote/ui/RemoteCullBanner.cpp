/*
 * Lays out an icon, the message and a stop button in one row and paints the orange strip behind
 * them. The button only asks the store to end the session; nothing here hides the banner
 * afterwards.
 */
#include "remote/ui/RemoteCullBanner.h"

#include "library/ImageStore.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

RemoteCullBanner::RemoteCullBanner(ImageStore& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("remoteCullBanner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    const QFont callout = Theme::Typography::system(12);
    row->addWidget(new SymbolView(QStringLiteral("wifi"), 15, [] { return QColor(Qt::black); }, QSize(18, 18),
                                  std::nullopt, this));
    auto* text = new QLabel(message(), this);
    text->setObjectName(QStringLiteral("remoteCullBannerText"));
    text->setFont(callout);
    QPalette pal = text->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    text->setPalette(pal);
    row->addWidget(text);
    // Takes up the spare width, so the button stays at the right edge while the text keeps to the
    // left.
    row->addStretch(1);

    FilterToggleButton::Options options;
    options.valueText = QStringLiteral("Stop Remote Session");
    options.width = 170;
    options.height = 28;
    options.iconColor = QColor(Qt::black); // the label: black on orange, whatever the scheme
    options.valueTextWeight = QFont::Bold;
    options.activeColor = Theme::Colors::accent();
    // Capturing this is sound because the button is a child of the banner and is destroyed with
    // it.
    options.action = [this] { m_store.stopRemoteCullSession(); };
    m_stop = new FilterToggleButton(options, this);
    m_stop->setObjectName(QStringLiteral("Stop Remote Session"));
    row->addWidget(m_stop);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString RemoteCullBanner::message()
{
    return QStringLiteral("Remote Culling in progress — don't quit or sleep this computer.");
}

void RemoteCullBanner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QColor orange = Theme::Colors::systemOrange();
    // One tenth of what lies behind the strip shows through; the child widgets are painted over it
    // at their own opacity.
    orange.setAlphaF(0.9f);
    p.fillRect(rect(), orange);
}
