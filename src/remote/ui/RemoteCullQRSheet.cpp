/*
 * Runs the dialog that starts a session and follows it. The first show event asks the store for a
 * session, and from then on the server's signals drive refresh, which reads the server's values,
 * picks a state through stateFor and rebuilds the status area from nothing. The QR image is kept
 * between rebuilds and made anew only for a different URL. The buttons act on the store and then
 * close the dialog, and statusTexts and shownCode read back the widgets that refresh built last.
 */
#include "remote/ui/RemoteCullQRSheet.h"

#include "library/ImageStore.h"
#include "remote/RemoteCullServer.h"
#include "remote/ui/QRImage.h"
#include "ui/kit/Divider.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/ProgressSpinner.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"
#include "ui/kit/TintedLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// The code drawn at a fixed size, module edges kept hard.
class CodeView : public QWidget {
public:
    // Takes an already rendered code and keeps it unscaled, so code() returns the image as it was
    // made, whatever size it is drawn at.
    CodeView(QImage code, QWidget* parent)
        : QWidget(parent)
        , m_code(std::move(code))
    {
        setObjectName(QStringLiteral("qrCode"));
        setFixedSize(RemoteCullQRSheet::codeSide, RemoteCullQRSheet::codeSide);
    }
    const QImage& code() const { return m_code; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The image is rarely 240 pixels wide: 25 modules plus two quiet zones of 4 at 8 pixels
        // each give 264. Smoothing that scaling would blur the module edges into grey.
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(rect(), m_code);
    }

private:
    QImage m_code;
};

// Returns the label it was given, so that a label can be made, set up and added to a layout in one
// expression.
QLabel* centred(QLabel* label)
{
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

RemoteCullQRSheet::RemoteCullQRSheet(ImageStore& store, RemoteCullServer& server, QWidget* parent)
    : QDialog(parent)
    , m_store(store)
    , m_server(server)
{
    setObjectName(QStringLiteral("remoteCullSheet"));
    setWindowTitle(QStringLiteral("Remote Culling"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    // Ties the dialog to its layout's size hint, so the sheet grows and shrinks when refresh swaps
    // a tall QR code for a single line of text.
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto* title = new ThemedLabel(QStringLiteral("Remote Culling"), Theme::Typography::dialogTitle(),
                                  ThemedLabel::Ink::primary, this);
    column->addWidget(title);
    column->addSpacing(20);

    auto* statusArea = new QWidget(this);
    // The sheet's width less the two side margins of 24: 420 - 48 = 372. Change it together with
    // the margins above.
    statusArea->setFixedWidth(sheetWidth - 48);
    m_statusColumn = new QVBoxLayout(statusArea);
    m_statusColumn->setContentsMargins(0, 24, 0, 24);
    m_statusColumn->setSpacing(0);
    column->addWidget(statusArea);

    column->addWidget(new Divider(Qt::Horizontal, this));
    column->addSpacing(14);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    buttons->addStretch(1);
    auto make = [this](const QString& text, bool active, std::optional<QKeySequence> key, std::function<void()> action) {
        FilterToggleButton::Options options;
        options.valueText = text;
        options.width = 90;
        options.valueTextWeight = QFont::Bold;
        options.activeColor = Theme::Colors::accent();
        options.isActive = active;
        options.keyboardShortcut = std::move(key);
        options.action = std::move(action);
        auto* button = new FilterToggleButton(options, this);
        button->setObjectName(text);
        return button;
    };
    m_stop = make(QStringLiteral("Stop"), false, std::nullopt, [this] { stopPressed(); });
    m_done = make(QStringLiteral("Done"), true, QKeySequence(Qt::Key_Return), [this] { donePressed(); });
    // Qt tells the main Return key from the keypad's Enter, and the Done button's shortcut covers
    // just the first.
    auto* enter = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    connect(enter, &QShortcut::activated, this, [this] { donePressed(); });
    buttons->addWidget(m_stop);
    buttons->addWidget(m_done);
    column->addLayout(buttons);

    // The list compiles only while these four signals share one signature; a signal with other
    // parameters needs its own connect.
    for (auto signal : { &RemoteCullServer::sessionURLChanged, &RemoteCullServer::isConnectedChanged,
                         &RemoteCullServer::currentIndexChanged, &RemoteCullServer::itemCountChanged })
        connect(&m_server, signal, this, &RemoteCullQRSheet::refresh);
    // Gives the sheet a status before it is shown, so state() and statusTexts() already match the
    // server.
    refresh();
}

// A URL outranks an earlier failed start: once the server has one, the sheet shows waiting or
// connected even if startFailed is still true. Without a URL, isConnected is ignored.
RemoteCullQRSheet::State RemoteCullQRSheet::stateFor(bool hasSessionURL, bool isConnected, bool startFailed)
{
    if (!hasSessionURL)
        return startFailed ? State::failed : State::starting;
    return isConnected ? State::connected : State::waiting;
}

QString RemoteCullQRSheet::connectedText(int currentIndex, int itemCount)
{
    return QStringLiteral("Connected — image %1 of %2").arg(currentIndex + 1).arg(itemCount);
}

QString RemoteCullQRSheet::failedText()
{
    return QStringLiteral("Couldn't start Remote Culling — make sure this computer is connected to a network.");
}

QString RemoteCullQRSheet::scanHint()
{
    return QStringLiteral("Scan with your phone's camera — same network as this computer.");
}

// Show events can come again when the dialog is hidden and reshown, so m_appeared limits the start
// attempt to the first one.
void RemoteCullQRSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_appeared)
        return;
    m_appeared = true;
    if (m_store.isRemoteCullActive())
        return; // the running session is shown
    m_startFailed = !m_store.startRemoteCullSession().has_value();
    // A failed start need not change a server value, so no signal can be relied on to replace the
    // spinner with the error text.
    refresh();
}

void RemoteCullQRSheet::refresh()
{
    const std::optional<QString>& url = m_server.sessionURL();
    const State state = stateFor(url.has_value(), m_server.isConnected(), m_startFailed);
    // Index and connection changes come through here too, and encoding the same URL for each would
    // be wasted work. When the URL goes away the old code stays in m_code, but it is not drawn,
    // since the waiting state needs a URL.
    if (url && *url != m_codeFor) {
        m_codeFor = *url;
        m_code = qrImage(*url);
    }
    m_state = state;
    if (m_status) {
        m_statusColumn->removeWidget(m_status);
        // deleteLater acts only when control returns to the event loop; until then the old status
        // must be out of the layout and hidden, or it would show beside the new one.
        m_status->hide();
        m_status->deleteLater();
    }
    // Made without a parent; adding it to m_statusColumn below hands it to the status area, which
    // then owns it.
    auto* status = new QWidget;
    auto* items = new QVBoxLayout(status);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(16);
    switch (state) {
    case State::starting: {
        auto* spinner = new ProgressSpinner(Theme::Colors::secondaryText(), 32, status);
        spinner->setFixedSize(32, 32);
        items->addWidget(spinner, 0, Qt::AlignHCenter);
        break;
    }
    case State::failed:
        items->addWidget(centred(new TintedLabel(failedText(), Theme::Typography::system(14), &Theme::Colors::systemRed,
                                                 status)));
        break;
    case State::waiting:
        // With a null code the hint to scan would point at nothing, so only the waiting line is
        // shown.
        if (!m_code.isNull()) {
            items->addWidget(new CodeView(m_code, status), 0, Qt::AlignHCenter);
            items->addWidget(centred(new ThemedLabel(scanHint(), Theme::Typography::system(14), ThemedLabel::Ink::secondary,
                                                     status)));
        }
        items->addWidget(centred(new ThemedLabel(QStringLiteral("Waiting for a device to connect…"),
                                                 Theme::Typography::system(15, QFont::Medium),
                                                 ThemedLabel::Ink::secondary, status)));
        break;
    case State::connected:
        items->addWidget(centred(new TintedLabel(connectedText(m_server.currentIndex(), m_server.itemCount()),
                                                 Theme::Typography::system(15, QFont::Medium),
                                                 &Theme::Colors::systemGreen, status)));
        break;
    }
    m_status = status;
    m_statusColumn->addWidget(status);
    status->setVisible(true); // at once, not on the next turn
    // Recomputes the fixed size right away, so the sheet never shows the new status at the old
    // height.
    if (layout())
        layout()->activate();
}

// The session ends while the sheet is still open, so server signals sent during the call can still
// run refresh.
void RemoteCullQRSheet::stopPressed()
{
    m_store.stopRemoteCullSession();
    done(QDialog::Rejected);
}

void RemoteCullQRSheet::donePressed()
{
    m_store.setShowRemoteCullSheet(false);
    done(QDialog::Accepted);
}

// Searches below the current status widget, so a replaced one awaiting deletion is not counted.
// The order is that of creation, which refresh keeps the same as the order on screen.
QStringList RemoteCullQRSheet::statusTexts() const
{
    QStringList out;
    if (m_status)
        for (auto* label : m_status->findChildren<QLabel*>())
            out << label->text();
    return out;
}

QImage RemoteCullQRSheet::shownCode() const
{
    if (!m_status)
        return {};
    // CodeView has no Q_OBJECT and cannot be searched for by type, so the cast rests on the object
    // name: no other widget in the status may be called qrCode.
    auto* view = m_status->findChild<QWidget*>(QStringLiteral("qrCode"));
    return view ? static_cast<CodeView*>(view)->code() : QImage();
}
