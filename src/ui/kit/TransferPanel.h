#pragma once
// The look shared by the card-import and backup screens and parts of the settings sheet: a
// rounded panel around a section, a panel header with a "Required" or "Optional" tag, a small
// upper-case section label, and a box that shows a chosen folder or invites choosing one.
// None of them performs an action; buttons live in the screens that use them.
#include "ui/kit/SectionLabel.h"

#include <QFrame>
#include <QString>
#include <functional>
#include <optional>

class QVBoxLayout;
class ThemedLabel;

// Its content in a column (leading-aligned, 12 px apart), 18 px of padding, on the control
// background in a rounded rectangle (radius 10) with a 0.5 px separator-coloured outline.
// It takes the full width offered.
class TransferPanel : public QFrame {
    Q_OBJECT
public:
    // `content` fills the panel's column once, at construction.
    explicit TransferPanel(const std::function<void(QVBoxLayout*)>& content = {}, QWidget* parent = nullptr);

    QVBoxLayout* contentLayout() const { return m_column; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_column;
};

// A title (15 px semibold) with the tag at the trailing edge: white "Required" on green, or a
// grey "Optional" on a faint grey capsule.
class TransferPanelHeader : public QWidget {
    Q_OBJECT
public:
    TransferPanelHeader(const QString& title, bool required, QWidget* parent = nullptr);

    QString title() const;
    bool isRequired() const { return m_required; }
    static QString tagText(bool required);
    QWidget* tag() const { return m_tag; }

private:
    ThemedLabel* m_title;
    QWidget* m_tag;
    bool m_required;
};

// The transfer screens' section heading: upper case, 12 px semibold, 0.8 px tracking, grey.
class TransferSectionLabel : public SectionLabel {
    Q_OBJECT
public:
    explicit TransferSectionLabel(const QString& text, QWidget* parent = nullptr);
};

// A chosen folder (its name, full path shortened in the middle, optional detail lines) with
// the symbol in the accent colour inside a solid outline; or, without a folder, the
// placeholder with a grey symbol inside a dashed outline. A folder still waited for (its drive
// slow to answer) shows its name and path in the dashed outline, with what is waited for as
// its detail. The detail and the placeholder wrap onto as many rows as they need, so the box
// grows in height rather than cut them off. At least 64 px high, full width.
class TransferFolderBox : public QWidget {
    Q_OBJECT
public:
    TransferFolderBox(std::optional<QString> url, std::optional<QString> detail, QString placeholder, QString icon,
                      QWidget* parent = nullptr);

    void setUrl(std::optional<QString> url);
    void setDetail(std::optional<QString> detail);
    // The folder shown is not chosen yet: it is waited for.
    void setPending(bool pending);
    const std::optional<QString>& url() const { return m_url; }
    bool isPending() const { return m_pending; }

    // The text lines shown, top to bottom, before any shortening or wrapping.
    QStringList lines() const;
    // Each line's rows as drawn in a box `width` wide.
    QList<QStringList> rowsAt(int width) const;
    bool isDashed() const { return !m_url || m_pending; }
    QColor iconColor() const;

    // How a text fits the width its box leaves it: one row shortened at its end or in its
    // middle, or as many rows as it needs, broken between words (inside a word only when the
    // word alone is wider than the row).
    enum class Fit { elideRight, elideMiddle, wrap };
    static QStringList rowsOf(const QString& text, const QFont& font, Fit fit, int textWidth);
    // The width left to the texts in a box `width` wide.
    static int textWidth(int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Line {
        QString text;
        QFont font;
        bool secondary;
        Fit fit;
    };
    std::vector<Line> textLines() const;

    std::optional<QString> m_url;
    std::optional<QString> m_detail;
    QString m_placeholder;
    QString m_icon;
    bool m_pending = false;
};
