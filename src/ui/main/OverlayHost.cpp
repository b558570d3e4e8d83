/*
 * Shows at most one overlay per layer. refresh evaluates the candidates, creates and deletes
 * widgets, and then has relayout place them and restack order them. Geometry events reach
 * eventFilter, which only lays out again, so a condition that changes has no effect until refresh
 * is called.
 */
#include "ui/main/OverlayHost.h"

#include "ui/main/Log.h"

#include <QEvent>


OverlayHost::OverlayHost(QWidget& content, QWidget& modeArea, QObject* parent)
    : QObject(parent)
    , m_content(content)
    , m_modeArea(modeArea)
{
    // The mode area moves when the chrome above it changes height, without the content resizing.
    m_content.installEventFilter(this);
    m_modeArea.installEventFilter(this);
}

bool OverlayHost::eventFilter(QObject*, QEvent* event)
{
    // Also a centred overlay's own resize (moving it to the same place sends nothing).
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move)
        relayout();
    // The events are only observed; the watched widgets still receive them.
    return false;
}

// The overlays are made as children of the content, not of the host, so they are deleted here. The
// QPointer is null for one that is already gone.
OverlayHost::~OverlayHost()
{
    for (const Layer& layer : std::as_const(m_layers))
        delete layer.widget.data();
}

int OverlayHost::addLayer(Area area, QList<Candidate> candidates)
{
    Layer layer;
    layer.area = area;
    layer.candidates = std::move(candidates);
    m_layers.append(std::move(layer));
    return int(m_layers.size()) - 1;
}

int OverlayHost::addLayer(QWidget& over, QList<Candidate> candidates)
{
    // The mode area is just the fallback, used by relayout if `over` has been destroyed.
    const int index = addLayer(Area::modeArea, std::move(candidates));
    m_layers[index].over = &over;
    // A widget moved inside its parent reports the move; one moved with its parent does not.
    for (QWidget* w = &over; w && w != &m_content; w = w->parentWidget())
        if (!m_watched.contains(w)) {
            m_watched.insert(w);
            w->installEventFilter(this);
        }
    return index;
}

void OverlayHost::refresh()
{
    bool changed = false;
    for (Layer& layer : m_layers) {
        int chosen = -1;
        for (int i = 0; i < layer.candidates.size(); ++i)
            if (layer.candidates[i].applies && layer.candidates[i].applies()) {
                chosen = i;
                break;
            }
        // Nothing is rebuilt while the choice stands and its widget lives. A widget destroyed
        // elsewhere is made again, and a candidate without a maker is left alone.
        if (chosen == layer.shownIndex && (chosen < 0 || layer.widget || !layer.candidates[chosen].make)) {
            if (layer.widget && layer.candidates[chosen].update)
                layer.candidates[chosen].update(layer.widget);
            continue;
        }
        changed = true;
        delete layer.widget.data();
        layer.shownIndex = chosen;
        if (chosen < 0)
            continue;
        const Candidate& candidate = layer.candidates[chosen];
        if (!candidate.make) {
            if (!m_loggedMissing.contains(candidate.name)) {
                m_loggedMissing.insert(candidate.name);
                qCWarning(lcMainWindow, "[MainWindow] No overlay for %s is available: nothing is shown",
                          qUtf8Printable(candidate.name));
            }
            continue;
        }
        layer.widget = candidate.make(&m_content);
        if (layer.widget) {
            if (candidate.centred)
                layer.widget->installEventFilter(this);
            if (candidate.update)
                candidate.update(layer.widget);
            layer.widget->show();
        }
    }
    if (changed) {
        relayout();
        restack();
    }
}

void OverlayHost::relayout()
{
    for (const Layer& layer : std::as_const(m_layers)) {
        if (!layer.widget)
            continue;
        const Candidate& candidate = layer.candidates[layer.shownIndex];
        // The mode area is a direct child of the content, so its geometry is already in content
        // coordinates.
        QRect area = candidate.area.value_or(layer.area) == Area::modeArea ? m_modeArea.geometry() : m_content.rect();
        if (layer.over && !candidate.area)
            area = QRect(layer.over->mapTo(&m_content, QPoint()), layer.over->size());
        if (candidate.centred) {
            // An overlay of 200 by 100 in an area of 800 by 600 at the origin lands at (300, 250).
            QRect placed(QPoint(), layer.widget->size());
            placed.moveCenter(area.center());
            layer.widget->move(placed.topLeft());
        } else {
            layer.widget->setGeometry(area);
        }
    }
}

void OverlayHost::restack()
{
    // Raising in list order leaves the last layer on top.
    for (const Layer& layer : std::as_const(m_layers))
        if (layer.widget)
            layer.widget->raise();
}

QWidget* OverlayHost::shown(int layer) const
{
    return layer >= 0 && layer < m_layers.size() ? m_layers[layer].widget.data() : nullptr;
}

// Names the chosen candidate even when it has no widget, where shown answers null.
QString OverlayHost::shownName(int layer) const
{
    if (layer < 0 || layer >= m_layers.size() || m_layers[layer].shownIndex < 0)
        return {};
    return m_layers[layer].candidates[m_layers[layer].shownIndex].name;
}
