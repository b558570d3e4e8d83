#include "ui/kit/Alert.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <algorithm>

namespace Alert {

namespace {

const QChar kBreak(0x200B);  // zero-width space: a line may break here; nothing is drawn
const QChar kJoiner(0x2060); // word joiner: no line breaks here; nothing is drawn

QStringList runs(const QString& message)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return message.split(space, Qt::SkipEmptyParts);
}

} // namespace

int messageWidth(const QString& message, const QFont& font)
{
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString& run : runs(message))
        widest = std::max(widest, metrics.horizontalAdvance(run));
    return std::clamp(widest + 2, kMinMessageWidth, kMaxMessageWidth);
}

QString wrappablePaths(const QString& message, const QFont& font)
{
    const QFontMetrics metrics(font);
    QString out = message;
    for (const QString& run : runs(message)) {
        if (!run.contains(QLatin1Char('/')))
            continue;
        // A path that fits stays whole; a longer one may break only after its separators (the
        // line breaker would also break after a hyphen, inside a name).
        const bool fits = metrics.horizontalAdvance(run) + 2 <= kMaxMessageWidth;
        QString glued;
        glued.reserve(run.size() * 2);
        for (qsizetype i = 0; i < run.size(); ++i) {
            glued += run[i];
            if (i + 1 == run.size() || run[i].isHighSurrogate())
                continue;
            glued += !fits && run[i] == QLatin1Char('/') ? kBreak : kJoiner;
        }
        out.replace(run, glued);
    }
    return out;
}

QString withoutWrapMarks(QString text)
{
    return text.remove(kBreak).remove(kJoiner);
}

QMessageBox* make(const QString& objectName, const QString& title, const QString& message, QWidget* parent,
                  QMessageBox::Icon icon)
{
    auto* box = new QMessageBox(icon, title, title, QMessageBox::NoButton, parent);
    box->setObjectName(objectName);
    box->setInformativeText(message);
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setText(wrappablePaths(message, label->font()));
        label->setMinimumWidth(messageWidth(message, label->font()));
    }
    return box;
}

QPushButton* addOk(QMessageBox* box)
{
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    box->setDefaultButton(ok);
    return ok;
}

} // namespace Alert
