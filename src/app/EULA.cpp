/*
 * Holds back the launch until the user has accepted the current agreement version. The gate
 * compares the stored version with the current one; if they differ it loads the text, falling back
 * to a built-in notice, and hands it to an ask function. The window used by askWithWindow builds
 * the view, whose two buttons set the agreed flag and end the modal loop. The flag goes back to
 * the gate, which writes the acceptance or requests the quit.
 */
#include "app/EULA.h"

#include "app/AppIdentity.h"
#include "platform/Clock.h"
#include "platform/Resources.h"
#include "platform/UserDefaults.h"
#include "ui/kit/DialogButtonRow.h"
#include "ui/kit/Theme.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextEdit>
#include <QVBoxLayout>

namespace EULAStore {

std::optional<qint64> acceptedVersion(const UserDefaults& defaults)
{
    const QVariant value = defaults.object(QString::fromLatin1(kAcceptedVersionKey));
    // QVariant would turn the string "2" or a fraction into an integer, so the stored type is
    // tested before converting. The gate treats nullopt as not accepted and asks again.
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
        return value.toLongLong();
    return std::nullopt;
}

} // namespace EULAStore

namespace EULA {

QString fallbackNotice()
{
    return QStringLiteral(
        "VANTELLE END-USER LICENCE AGREEMENT\n\n"
        "The full text of the Vantelle End-User Licence Agreement cannot be loaded from this copy of "
        "the application. It is published with the Vantelle source code, in the file "
        "\"resources/EULA.txt\", and is installed with the program.\n\n"
        "In short: you may use Vantelle on the computers you own or control, for personal and "
        "commercial work. Your photographs and marks stay on your own disks. The software is "
        "provided \"as is\", without warranty of any kind; keep backups of your photographs.\n\n"
        "If you have questions about this agreement, please contact the Vantelle project through its "
        "issue tracker.\n");
}

QString text(const std::optional<QString>& resourcePath)
{
    if (!resourcePath)
        return fallbackNotice();
    QFile file(*resourcePath);
    if (!file.open(QIODevice::ReadOnly))
        return fallbackNotice();
    const QByteArray bytes = file.readAll();
    // readAll() has no error result of its own and may return only part of the file, so the error
    // state is tested before the bytes are used.
    if (file.error() != QFileDevice::NoError)
        return fallbackNotice();
    // Stateless treats the bytes as the whole input, so a sequence cut off at the end is not held
    // back for a later call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts only when its result becomes a QString, so hasError() tells nothing before
    // this assignment.
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError() || decoded.trimmed().isEmpty())
        return fallbackNotice();
    return decoded;
}

QString text()
{
    return text(Resources::path(QStringLiteral("EULA"), QStringLiteral("txt")));
}

} // namespace EULA

namespace EULAGate {

bool askWithWindow(const QString& text)
{
    EULAWindow window(text);
    window.exec();
    window.hide();
    // The flag, not the result of exec(), is the answer; it starts false, so an end other than "I
    // Agree" counts as declining.
    return window.agreed();
}

bool runIfNeeded(UserDefaults& defaults, const Ask& ask, const std::function<void()>& requestQuit)
{
    // Equality, not "at least": with a current version of 2, a stored 1, a stored 3 and no stored
    // value all ask again.
    if (EULAStore::acceptedVersion(defaults) == EULAStore::kCurrentVersion)
        return true;
    // Without an ask function the answer is no, and the text is not loaded.
    const bool agreed = ask && ask(EULA::text());
    if (agreed) {
        const QDateTime now = Clock::shared()->now();
        defaults.set(QString::fromLatin1(EULAStore::kAcceptedVersionKey), qint64(EULAStore::kCurrentVersion));
        defaults.set(QString::fromLatin1(EULAStore::kAcceptedAtKey), now);
        return true;
    }
    if (requestQuit)
        requestQuit();
    return false;
}

} // namespace EULAGate

// ---- ScrollingTextView ----------------------------------------------------------------------

ScrollingTextView::ScrollingTextView(const QString& text, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_text = new QTextEdit(this);
    m_text->setReadOnly(true);
    // Must follow setReadOnly(), which itself sets the interaction flags and would make the text
    // selectable by mouse again.
    m_text->setTextInteractionFlags(Qt::NoTextInteraction);
    m_text->setFocusPolicy(Qt::NoFocus);
    m_text->viewport()->setFocusPolicy(Qt::NoFocus);
    m_text->setContextMenuPolicy(Qt::NoContextMenu);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setLineWrapMode(QTextEdit::WidgetWidth);
    // Neither the edit nor its viewport fills its background, so the one painted by
    // RoundedTextPanel shows through.
    m_text->setAutoFillBackground(false);
    m_text->viewport()->setAutoFillBackground(false);
    m_text->setFont(Theme::Typography::system(12));
    m_text->document()->setDocumentMargin(12);
    layout->addWidget(m_text);
    setText(text);
}

void ScrollingTextView::setText(const QString& text)
{
    if (m_text->toPlainText() != text)
        m_text->setPlainText(text);
}

// ---- EULAView -------------------------------------------------------------------------------

namespace {

// The agreement area: the text background, clipped to a rounded rectangle with a thin border.
class RoundedTextPanel : public QWidget {
public:
    explicit RoundedTextPanel(QWidget* content, QWidget* parent)
        : QWidget(parent)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(1, 1, 1, 1);
        layout->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A 1-pixel pen is centred on its path. Moving the path in by half a pixel lets the line
        // fill whole pixels: for a width of 600 it runs from 0.5 to 599.5 and covers 0 to 1 and
        // 599 to 600.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(Theme::Colors::textBackground());
        p.setPen(QPen(Theme::Colors::separator(), 1));
        p.drawRoundedRect(r, 6, 6);
    }
};

QLabel* secondaryLabel(const QString& text, int pixelSize, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::Typography::system(pixelSize));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Theme::Colors::secondaryText());
    label->setPalette(pal);
    return label;
}

} // namespace

EULAView::EULAView(const QString& text, std::function<void()> onAgree, std::function<void()> onDecline, QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(640, 580);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(20, 20, 20, 14);
    header->setSpacing(6);
    auto* icon = new QLabel(this);
    icon->setFixedSize(56, 56);
    icon->setPixmap(QApplication::windowIcon().pixmap(56, 56));
    header->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("Vantelle Licence Agreement"), this);
    title->setFont(Theme::Typography::dialogTitle());
    header->addWidget(title, 0, Qt::AlignHCenter);
    header->addWidget(secondaryLabel(QStringLiteral("Please read the following agreement before using Vantelle."), 13, this),
                      0, Qt::AlignHCenter);
    column->addLayout(header);

    m_textView = new ScrollingTextView(text, this);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(20, 0, 20, 0);
    body->addWidget(new RoundedTextPanel(m_textView, this));
    // The stretch gives the text all the height that header and footer leave of the fixed 580; the
    // side margins leave a panel 600 wide.
    column->addLayout(body, 1);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(20, 14, 20, 14);
    footer->setSpacing(12);
    footer->addWidget(secondaryLabel(QStringLiteral("Scroll to read the full agreement  \u2193"), 11, this), 0, Qt::AlignVCenter);
    footer->addWidget(new DialogButtonRow(QStringLiteral("Decline"), std::move(onDecline), std::nullopt,
                                          QStringLiteral("I Agree"), std::move(onAgree), false, this),
                      1, Qt::AlignVCenter);
    column->addLayout(footer);
}

// ---- EULAWindow -----------------------------------------------------------------------------

EULAWindow::EULAWindow(const QString& text, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(AppIdentity::identifier() + QLatin1String(kIdentifierSuffix));
    setWindowTitle(QStringLiteral("Vantelle Licence Agreement"));
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new EULAView(
        text,
        [this] {
            m_agreed = true;
            // Set before done(), so that closeEvent accepts a close event that arrives from here
            // on.
            m_finishing = true;
            done(QDialog::Accepted);
        },
        [this] {
            m_agreed = false;
            m_finishing = true;
            done(QDialog::Rejected);
        },
        this);
    layout->addWidget(m_view);
    // Ties the window to the size of the layout's content, which is the view's fixed size.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The window is up before the menus are: Quit's key ends it as Decline does (nothing is
    // accepted or written, and the launch quits).
    auto* quit = new QAction(this);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WindowShortcut);
    // The shortcut works only once the action is added to a widget; having the window as parent is
    // not enough.
    addAction(quit);
    connect(quit, &QAction::triggered, this, [this] {
        m_agreed = false;
        m_finishing = true;
        done(QDialog::Rejected);
    });
}

// Close requests from outside find m_finishing false and are ignored, so the modal loop in
// askWithWindow goes on until a button or Ctrl+Q ends it.
void EULAWindow::closeEvent(QCloseEvent* event)
{
    // Only the two buttons end the agreement window.
    if (m_finishing)
        event->accept();
    else
        event->ignore();
}
