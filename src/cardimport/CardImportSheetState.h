#pragma once
// Whether a card-import sheet is on screen, for the whole application: true from the moment a
// sheet shows until it has left the screen. The menu bar reads it to disable tagging meanwhile.
// Main thread only.
#include "platform/Observable.h"

class CardImportSheetState : public QObject {
    Q_OBJECT
    VT_PUBLISHED_DISTINCT(bool, isShowing, setIsShowing, false)

public:
    static CardImportSheetState& shared();

private:
    CardImportSheetState() = default;
};
