#pragma once
// A label in one of the scheme's text colours, kept in step when the scheme changes.
#include <QLabel>

class ThemedLabel : public QLabel {
    Q_OBJECT
public:
    enum class Ink { primary, secondary };

    ThemedLabel(const QString& text, const QFont& font, Ink ink, QWidget* parent = nullptr);

    Ink ink() const { return m_ink; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    Ink m_ink;
};
