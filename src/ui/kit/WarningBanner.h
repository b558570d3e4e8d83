#pragma once
// A tinted strip with a warning sign and a text that wraps onto as many lines as it needs;
// the sign stays at the top of the first line.
#include "ui/kit/ThemedLabel.h"

#include <QFrame>

class WarningBanner : public QFrame {
    Q_OBJECT
public:
    explicit WarningBanner(const QString& text, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QLabel* textLabel() const { return m_label; }
    QWidget* sign() const { return m_sign; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_sign = nullptr;
    ThemedLabel* m_label = nullptr;
};
