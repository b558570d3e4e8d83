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
// placeholder with a grey symbol inside a dashed outline. At least 64 px high, full width.
class TransferFolderBox : public QWidget {
    Q_OBJECT
public:
    TransferFolderBox(std::optional<QString> url, std::optional<QString> detail, QString placeholder, QString icon,
                      QWidget* parent = nullptr);

    void setUrl(std::optional<QString> url);
    void setDetail(std::optional<QString> detail);
    const std::optional<QString>& url() const { return m_url; }

    // The text lines shown, top to bottom, before any shortening.
    QStringList lines() const;
    bool isDashed() const { return !m_url; }
    QColor iconColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return false; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Line {
        QString text;
        QFont font;
        bool secondary;
        Qt::TextElideMode elide;
    };
    std::vector<Line> textLines() const;

    std::optional<QString> m_url;
    std::optional<QString> m_detail;
    QString m_placeholder;
    QString m_icon;
};
