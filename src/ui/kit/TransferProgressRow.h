#pragma once
// One copy job, live: the label (170 px column, shortened in the middle), a progress bar in
// the stage's colour, the stage's symbol (16 px column) and the status (200 px column,
// trailing), with an optional detail line under the bar. A failure too long for the status
// column is never cut: the column says "Failed" and the message wraps under the bar, whole (its
// tooltip too). It follows its CardImportProgress: every change refreshes the texts at once, and
// a burst of changes is drawn in one paint.
#include "cardimport/CardImportProgress.h"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <optional>

class TransferProgressRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int labelWidth = 170;
    static constexpr int columnSpacing = 14;
    static constexpr int symbolWidth = 16;
    static constexpr int statusWidth = 200;
    static constexpr int detailIndent = labelWidth + columnSpacing;

    TransferProgressRow(QString label, std::optional<QString> detail, CardImportProgress* progress,
                        QWidget* parent = nullptr);

    // "45 / 120": done and total in the user's locale, the total as it stands.
    static QString counts(int done, int total);
    // The status text for a stage: the counts and the stage's suffix, or "Failed — " and the
    // failure's message.
    static QString status(int done, int total, const CardImportProgress::Stage& stage);
    // The bar's filled fraction: done over total, a total below 1 taken as 1, kept in 0…1.
    static double fraction(int done, int total);
    // The stage's colour and symbol name (empty: no symbol, the column keeps its width).
    static QColor stageColor(const CardImportProgress::Stage& stage);
    static QString stageSymbol(const CardImportProgress::Stage& stage);
    // Where a stage's text goes: the status column alone when it fits there; otherwise a failure
    // shows "Failed" in the column and its whole message under the bar.
    struct StatusLayout {
        QString column;
        std::optional<QString> below;
        bool operator==(const StatusLayout&) const = default;
    };
    static StatusLayout statusLayout(const QString& status, const CardImportProgress::Stage& stage, qreal statusAdvance);
    // The row's height at a width: the main line, the wrapped failure message (wrapped at word
    // boundaries, or anywhere in a word wider than the line), the detail line.
    static int heightFor(int width, const std::optional<QString>& below, bool hasDetail);

    QString label() const { return m_label; }
    const std::optional<QString>& detail() const { return m_detail; }
    // The texts as shown now.
    QString statusText() const { return m_status; }
    QString statusColumnText() const { return m_layout.column; }
    const std::optional<QString>& messageBelow() const { return m_layout.below; }
    double barFraction() const { return m_fraction; }
    int paintCount() const { return m_paints; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QString m_label;
    std::optional<QString> m_detail;
    QPointer<CardImportProgress> m_progress;
    QString m_status;
    StatusLayout m_layout;
    double m_fraction = 0;
    CardImportProgress::Stage m_stage;
    int m_paints = 0;
};
