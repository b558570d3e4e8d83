#pragma once
// The overlays the main window lays over its content, in layers. Each layer shows at most one
// overlay: the first of its candidates whose condition holds. The overlay is made when its
// candidate becomes the one shown and deleted when another (or none) takes its place; a later
// layer lies above an earlier one, and each covers the mode area (below the header), the whole
// content, or one widget inside the content, following that widget wherever the layout puts it
// (a candidate may name its own area instead). A candidate without a maker (another area's screen not built yet) shows
// nothing and is logged once. Main thread only.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class OverlayHost : public QObject {
    Q_OBJECT
public:
    enum class Area { modeArea, wholeContent };
    struct Candidate {
        QString name;
        std::function<bool()> applies;
        // Makes the overlay as a child of the given content; empty: not available.
        std::function<QWidget*(QWidget* parent)> make;
        // Brings a shown overlay up to date (optional).
        std::function<void(QWidget* overlay)> update = {};
        // Laid at its own size, centred on the area, instead of filling it; it follows its own
        // size changes.
        bool centred = false;
        // Covers this area instead of its layer's.
        std::optional<Area> area = std::nullopt;
    };

    // modeArea: the child of the content that holds the mode's views. The overlays follow both
    // widgets' geometry by themselves.
    OverlayHost(QWidget& content, QWidget& modeArea, QObject* parent = nullptr);
    ~OverlayHost() override;

    // Adds a layer above the earlier ones; answers its index.
    int addLayer(Area area, QList<Candidate> candidates);
    // Adds a layer over `over`, a widget inside the content: its overlays follow its geometry
    // (also when only a parent of it moves).
    int addLayer(QWidget& over, QList<Candidate> candidates);

    // Chooses again in every layer, and updates what stays.
    void refresh();
    // Lays the shown overlays over their areas.
    void relayout();
    // Stacks the shown overlays in layer order on top of the content's other children (done
    // whenever an overlay is made; the content raises what must lie above them afterwards).
    void restack();

    QWidget* shown(int layer) const;
    QString shownName(int layer) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Layer {
        Area area = Area::modeArea;
        QPointer<QWidget> over;
        QList<Candidate> candidates;
        int shownIndex = -1;
        QPointer<QWidget> widget;
    };

    QWidget& m_content;
    QWidget& m_modeArea;
    QList<Layer> m_layers;
    QSet<QString> m_loggedMissing;
    QSet<QObject*> m_watched;
};
