#pragma once
// A small upper-case heading in the secondary text colour.
#include "ui/kit/ThemedLabel.h"

class SectionLabel : public ThemedLabel {
    Q_OBJECT
public:
    explicit SectionLabel(const QString& title, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString& title);

private:
    QString m_title;
};
