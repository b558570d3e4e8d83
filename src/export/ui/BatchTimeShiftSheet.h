#pragma once
// The "Edit Capture Time" sheet: the reference image, the capture time stored in its file and
// a field for the time it should have. Confirm hands the corrected wall-clock reading to the
// caller, which shifts every selected image by the same wall-clock amount. The file's date is
// read off the main thread under the RAW decoder gate; the preview is the reference item's
// large image when loaded, else a 1400-px thumbnail (a spinner until then, the broken-file
// notice when none can be made). Each showing reads afresh. Main thread only.
#include "library/ImageItem.h"

#include <QDateTime>
#include <QDialog>
#include <QImage>
#include <functional>
#include <optional>
#include <stop_token>

class DialogButtonRow;
class QLabel;
class SecondsDatePicker;

class BatchTimeShiftSheet : public QDialog {
    Q_OBJECT
public:
    // Where the sheet gets its file data; the defaults are the real readers.
    struct Services {
        // The file's capture date as the EXIF reader gives it (run on the RAW decoder gate's
        // worker, holding its lock); nothing when it has none.
        std::function<std::optional<QDateTime>(const QString& path)> readCaptureDate;
        // Starts a preview load; done is called on the main thread with the image, or a null
        // image when none could be made. Nothing is called once stop is requested.
        std::function<void(const QString& path, std::stop_token stop, QObject* context,
                           std::function<void(const QImage&)> done)>
            loadPreview;
        // The current time (for the field before the file's date is known).
        std::function<QDateTime()> now;
    };
    static Services defaultServices();

    // onConfirm gets the corrected wall-clock reading of the reference image.
    BatchTimeShiftSheet(ImageItemPtr referenceItem, int affectedCount, std::function<void(const QDateTime&)> onConfirm,
                        std::function<void()> onCancel, QWidget* parent = nullptr, Services services = {});
    ~BatchTimeShiftSheet() override;

    // The wall-clock reading stored in the reference file: nothing until read, and nothing when
    // the file has none.
    const std::optional<QDateTime>& originalDate() const { return m_originalDate; }
    bool hasReadDate() const { return m_dateRead; }
    // The reading in the field.
    QDateTime editedDate() const;
    void setEditedDate(const QDateTime& reading);
    const QImage& previewImage() const { return m_preview; }
    bool isShowingSpinner() const;
    // No preview could be made (the file is damaged, or a RAW this system cannot decode).
    bool isShowingBrokenNotice() const;

    // Whether the two readings differ in whole seconds (fractions dropped toward zero); false
    // without an original.
    static bool canConfirm(const std::optional<QDateTime>& original, const QDateTime& edited);
    bool canConfirm() const { return canConfirm(m_originalDate, editedDate()); }

    // "This will shift N images."
    static QString shiftSentence(int count);
    // The stored time as shown: short date and medium time, or an em dash.
    static QString originalText(const std::optional<QDateTime>& reading, const QLocale& locale);

    SecondsDatePicker* picker() const { return m_picker; }
    DialogButtonRow* buttons() const { return m_buttons; }
    QLabel* originalLabel() const { return m_originalLabel; }
    QLabel* sentenceLabel() const { return m_sentence; }

    // Escape and closing the window: the cancel callback.
    void reject() override;

private:
    void dateArrived(const std::optional<QDateTime>& captureDate);
    void refresh();

    const ImageItemPtr m_reference;
    std::function<void(const QDateTime&)> m_onConfirm;
    std::function<void()> m_onCancel;
    Services m_services;
    std::optional<QDateTime> m_originalDate;
    bool m_dateRead = false;
    QImage m_preview;
    std::stop_source m_stop;

    class PreviewBox;
    PreviewBox* m_previewBox = nullptr;
    QLabel* m_originalLabel = nullptr;
    SecondsDatePicker* m_picker = nullptr;
    QLabel* m_sentence = nullptr;
    DialogButtonRow* m_buttons = nullptr;
};
