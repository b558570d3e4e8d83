#pragma once
// A small upper-case heading in the secondary text colour.
#include <QLabel>

class SectionLabel : public QLabel {
    Q_OBJECT
public:
    explicit SectionLabel(const QString& title, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString& title);

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    QString m_title;
};
