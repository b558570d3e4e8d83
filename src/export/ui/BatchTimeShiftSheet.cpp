/*
 * Builds a modal sheet that compares one photo's stored capture time with a corrected one and
 * hands the corrected reading to its owner. Two independent loads start at the end of the
 * constructor: the file's date, which arrives in dateArrived, and the preview, which goes to the
 * preview box. Until a valid date has arrived the field and Confirm stay disabled, and refresh
 * recomputes both states after each change. Confirm and cancel only call their callbacks; neither
 * path closes the sheet here, so the owner has to do that.
 */
#include "export/ui/BatchTimeShiftSheet.h"

#include "export/ui/SecondsDatePicker.h"
#include "files/ExifReader.h"
#include "files/RawCameraGate.h"
#include "files/RawDateWriter.h"
#include "files/ThumbnailLoader.h"
#include "platform/BackgroundWork.h"
#include "platform/Clock.h"
#include "ui/kit/DialogButtonRow.h"
#include "ui/kit/ProgressSpinner.h"
#include "ui/kit/SectionLabel.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"
#include "ui/kit/UnavailableThumbnail.h"
#include "ui/kit/WarningBanner.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

namespace {

// With the 24-pixel margins and the 20-pixel gap these add up to 24 + 408 + 20 + 312 + 24 = 788,
// which has to stay within the sheet's fixed width of 792.
constexpr int previewSide = 408;
constexpr int columnWidth = 312;

// Seconds since 1970 of a reading, truncated toward zero.
qint64 wholeSeconds(const QDateTime& reading)
{
    // The date and time digits are reinterpreted as UTC, so the result depends only on what the
    // clock face shows. Two readings with the same digits but different time zones give the same
    // number, and no daylight-saving jump can distort a comparison.
    const qint64 ms = QDateTime(reading.date(), reading.time(), Qt::UTC).toMSecsSinceEpoch();
    // For example 1999 ms gives 1 and -1999 ms gives -1. Readings half a second before and after
    // the start of 1970 both give 0 and so count as equal.
    return ms / 1000; // C++ division truncates toward zero
}

} // namespace

// The preview: black at 0.25 with rounded corners, the image fitted inside, a spinner while it
// loads, or the broken-file notice when none could be made.
class BatchTimeShiftSheet::PreviewBox : public QWidget {
public:
    explicit PreviewBox(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(previewSide, previewSide);
        spinner = new ProgressSpinner(Theme::Colors::textOnImage(), 20, this);
        spinner->move((previewSide - spinner->width()) / 2, (previewSide - spinner->height()) / 2);
        broken = new UnavailableThumbnail(true, false, this);
        broken->setObjectName(QStringLiteral("timeShiftPreviewBroken"));
        broken->setColor(Theme::Colors::textOnImage());
        broken->setGeometry(rect());
        broken->hide();
    }
    void setImage(const QImage& picture)
    {
        image = picture;
        // A null image stands for "still loading" here; a load that has failed must go through
        // setBroken instead, or the spinner would turn forever.
        spinner->setVisible(image.isNull());
        broken->hide();
        update();
    }
    // No preview could be made: the notice in place of the spinner.
    void setBroken(bool unsupportedRawFormat)
    {
        // Dropping the image makes paintEvent stop after the background, so no old picture shows
        // behind the notice.
        image = QImage();
        spinner->hide();
        broken->setUnsupportedRawFormat(unsupportedRawFormat);
        broken->show();
        update();
    }

    QImage image;
    ProgressSpinner* spinner = nullptr;
    UnavailableThumbnail* broken = nullptr;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        p.setClipPath(shape);
        p.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.25f));
        // The dark rounded background is already painted, so the spinner or the notice, both child
        // widgets, appears on top of it.
        if (image.isNull())
            return;
        // Scales up as well as down, keeping the proportions. A 1200 x 800 image becomes 408 x 272
        // and is drawn from y = (408 - 272) / 2 = 68, with x at 0.
        const QSizeF fitted = QSizeF(image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        p.drawImage(target, image);
    }
};

BatchTimeShiftSheet::Services BatchTimeShiftSheet::defaultServices()
{
    Services s;
    s.readCaptureDate = [](const QString& path) { return ExifReader::readExifSync(path).captureDate; };
    s.loadPreview = [](const QString& path, std::stop_token stop, QObject* context,
                       std::function<void(const QImage&)> done) {
        ThumbnailLoader::shared().load(path, 1400, ThumbnailLoader::Priority::UserInitiated, std::nullopt, stop, context,
                                       [done = std::move(done)](const ThumbnailResult& result) {
                                           // Every result that is not an image is reduced to a
                                           // null image, which is the one failure signal the
                                           // sheet's callback understands.
                                           done(result.isImage() ? result.image : QImage());
                                       });
    };
    s.now = [] { return Clock::shared()->now(); };
    return s;
}

BatchTimeShiftSheet::BatchTimeShiftSheet(ImageItemPtr referenceItem, int affectedCount,
                                         std::function<void(const QDateTime&)> onConfirm,
                                         std::function<void()> onCancel, QWidget* parent, Services services)
    : QDialog(parent)
    , m_reference(std::move(referenceItem))
    , m_onConfirm(std::move(onConfirm))
    , m_onCancel(std::move(onCancel))
{
    // Each service falls back on its own, so a caller can replace just the clock, say, and keep
    // the real readers.
    const Services defaults = defaultServices();
    m_services.readCaptureDate = services.readCaptureDate ? services.readCaptureDate : defaults.readCaptureDate;
    m_services.loadPreview = services.loadPreview ? services.loadPreview : defaults.loadPreview;
    m_services.now = services.now ? services.now : defaults.now;

    setObjectName(QStringLiteral("batchTimeShiftSheet"));
    setWindowTitle(QStringLiteral("Edit Capture Time"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(792);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addWidget(new ThemedLabel(QStringLiteral("Edit Capture Time"), Theme::Typography::dialogTitle(),
                                      ThemedLabel::Ink::primary, this));
    column->addSpacing(16);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    m_previewBox = new PreviewBox(this);
    m_previewBox->setObjectName(QStringLiteral("timeShiftPreview"));
    row->addWidget(m_previewBox, 0, Qt::AlignTop);

    auto* right = new QWidget(this);
    right->setFixedSize(columnWidth, previewSide);
    auto* info = new QVBoxLayout(right);
    info->setContentsMargins(0, 0, 0, 0);
    info->setSpacing(14);
    auto* explanation = new ThemedLabel(
        QStringLiteral("Modify the capture time stored in the selected photos by entering the correct time adjustment "
                       "for the photo displayed to the left. Other photos will be adjusted by the same amount of time."),
        Theme::Typography::system(12), ThemedLabel::Ink::secondary, right);
    explanation->setWordWrap(true);
    info->addWidget(explanation);

    auto* original = new QVBoxLayout;
    original->setContentsMargins(0, 0, 0, 0);
    original->setSpacing(6);
    original->addWidget(new SectionLabel(QStringLiteral("Original Time"), right));
    m_originalLabel = new ThemedLabel(originalText(std::nullopt, locale()), Theme::Typography::system(13),
                                      ThemedLabel::Ink::secondary, right);
    m_originalLabel->setObjectName(QStringLiteral("originalTime"));
    original->addWidget(m_originalLabel);
    info->addLayout(original);

    auto* corrected = new QVBoxLayout;
    corrected->setContentsMargins(0, 0, 0, 0);
    corrected->setSpacing(6);
    corrected->addWidget(new SectionLabel(QStringLiteral("Corrected Time"), right));
    m_picker = new SecondsDatePicker(right);
    // A provisional value, so that the field is not empty while the file is read; dateArrived
    // replaces it.
    m_picker->setDate(RawDateWriter::wallClockReading(m_services.now()));
    corrected->addWidget(m_picker, 0, Qt::AlignLeft);
    info->addLayout(corrected);

    m_sentence = new ThemedLabel(shiftSentence(affectedCount), Theme::Typography::system(12), ThemedLabel::Ink::primary,
                                 right);
    m_sentence->setObjectName(QStringLiteral("shiftSentence"));
    info->addWidget(m_sentence);
    info->addStretch(1);
    info->addWidget(new WarningBanner(QStringLiteral("This permanently changes the original files and cannot be undone."),
                                      right));
    row->addWidget(right, 0, Qt::AlignTop);
    column->addLayout(row);
    column->addSpacing(20);

    m_buttons = new DialogButtonRow(
        QStringLiteral("Cancel"), [this] { reject(); }, QKeySequence(Qt::Key_Escape), QStringLiteral("Confirm"),
        [this] {
            // Checked again at the moment of the press, so the callback never receives a reading
            // equal to the stored one or one entered without a stored date.
            if (canConfirm() && m_onConfirm)
                m_onConfirm(editedDate());
        },
        true, this);
    column->addWidget(m_buttons);

    // Connected only now because refresh uses m_buttons, which did not exist yet when the field
    // got its first value above. The direct call then sets the initial disabled state.
    connect(m_picker, &QDateTimeEdit::dateTimeChanged, this, &BatchTimeShiftSheet::refresh);
    refresh();

    // The stored date, read from the file as the shift reads it.
    if (m_reference) {
        // The reader and the path are copied into the job, so the worker touches neither the sheet
        // nor the item. Without a reference item no read starts, and Confirm stays disabled for
        // good.
        BackgroundWork::whenDone(RawCameraGate::shared().run([read = m_services.readCaptureDate, url = m_reference->url] {
                                     return read(url);
                                 }),
                                 this, [this](const std::optional<QDateTime>& date) { dateArrived(date); });
    }
    // The preview: the large image when it is loaded, else a thumbnail decode.
    if (m_reference && !m_reference->highQualityImage().isNull()) {
        m_preview = m_reference->highQualityImage();
        m_previewBox->setImage(m_preview);
    } else if (m_reference) {
        // Turns the spinner on before the load starts, so that a load that answers at once can
        // still replace it.
        m_previewBox->setImage(QImage());
        m_services.loadPreview(m_reference->url, m_stop.get_token(), this, [this](const QImage& image) {
            if (image.isNull()) {
                // The item is asked when the load fails, not when it starts, so the notice
                // reflects what is known about the format by then.
                m_previewBox->setBroken(m_reference->unsupportedRawFormat());
                return;
            }
            m_preview = image;
            m_previewBox->setImage(image);
        });
    }
}

// The preview callback captures this sheet; stopping the load keeps it from being called on a
// destroyed object.
BatchTimeShiftSheet::~BatchTimeShiftSheet() { m_stop.request_stop(); }

QDateTime BatchTimeShiftSheet::editedDate() const { return m_picker->date(); }

void BatchTimeShiftSheet::setEditedDate(const QDateTime& reading) { m_picker->setDate(reading); }

// Asks about visibility relative to the box, so the answer is right even while the sheet itself is
// not on screen.
bool BatchTimeShiftSheet::isShowingSpinner() const { return m_previewBox->spinner->isVisibleTo(m_previewBox); }

bool BatchTimeShiftSheet::isShowingBrokenNotice() const { return m_previewBox->broken->isVisibleTo(m_previewBox); }

bool BatchTimeShiftSheet::canConfirm(const std::optional<QDateTime>& original, const QDateTime& edited)
{
    // A missing or invalid reading on either side blocks confirming, since no shift could be
    // computed from it.
    if (!original || !original->isValid() || !edited.isValid())
        return false;
    // 10:00:00.200 and 10:00:00.900 count as the same time, because the stored fraction alone must
    // not enable Confirm; 10:00:01.000 differs from both.
    return wholeSeconds(*original) != wholeSeconds(edited);
}

QString BatchTimeShiftSheet::shiftSentence(int count) { return QStringLiteral("This will shift %1 images.").arg(count); }

QString BatchTimeShiftSheet::originalText(const std::optional<QDateTime>& reading, const QLocale& locale)
{
    // The dash covers both a date not read yet and a file without one; hasReadDate tells the two
    // apart.
    if (!reading)
        return QStringLiteral("—");
    return SecondsDatePicker::displayText(*reading, locale);
}

void BatchTimeShiftSheet::dateArrived(const std::optional<QDateTime>& captureDate)
{
    // Set even when the file has no date, because it records that the read has ended, not that it
    // succeeded.
    m_dateRead = true;
    if (captureDate && captureDate->isValid())
        m_originalDate = RawDateWriter::wallClockReading(*captureDate);
    // m_originalDate has to be set before this, since changing the field can run refresh through
    // its signal. The field then equals the stored time, so Confirm stays disabled until the user
    // edits it. Without a stored date it shows the current time.
    m_picker->setDate(m_originalDate.value_or(RawDateWriter::wallClockReading(m_services.now())));
    m_originalLabel->setText(originalText(m_originalDate, locale()));
    // Needed besides the signal: if the field already held this value, no change is emitted, yet a
    // newly known date must still enable it.
    refresh();
}

void BatchTimeShiftSheet::refresh()
{
    // Without a stored time there is nothing to measure a shift from, so the field cannot be
    // edited.
    m_picker->setEnabled(m_originalDate.has_value());
    m_buttons->setPrimaryDisabled(!canConfirm());
}

void BatchTimeShiftSheet::reject()
{
    // The base class's reject is not called, so the sheet stays open until its owner closes it.
    if (m_onCancel)
        m_onCancel();
}
