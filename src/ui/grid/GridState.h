#pragma once
// The grid's small shared state: the hovered cell (a plain record that publishes nothing; the
// grid reacts after every change) and the key target, the image the grid keys act on, drawn as
// a ring. Both are owned by the grid view and read by the grid key map. Main thread only.
#include "library/ImageItem.h"
#include "platform/Observable.h"

#include <QObject>
#include <optional>

using OptionalIndex = std::optional<int>;

struct GridHoverState {
    OptionalIndex index;  // item index (into ImageStore::items) of the hovered cell
    ImageItemPtr item;    // the hovered image: the identity the mark keys act on

    bool isEmpty() const { return !index && !item; }
    void clear()
    {
        index.reset();
        item.reset();
    }
};

class GridKeyTargetState : public QObject {
    Q_OBJECT
    // Item index of the image that keys act on; absent when none.
    VT_PUBLISHED_DISTINCT(OptionalIndex, index, setIndex)

public:
    using QObject::QObject;
};
