#pragma once
// The grid's face views: the "FACES" strip at the grid's side, drawing the grid's face state
// with 6-point gaps, and (from the face views) the hover panel of larger tiles.
#include "faces/ui/FaceStripView.h"
#include "faces/ui/FaceStripLayout.h"

class GridFaceStripPanel : public FaceStripView {
    Q_OBJECT
public:
    explicit GridFaceStripPanel(FaceAnalysisState* faceState, QWidget* parent = nullptr)
        : FaceStripView(faceState, parent, FaceStripLayout::gridStripSpacing)
    {
    }
};
