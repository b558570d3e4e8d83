#include "cardimport/CardImportSheetState.h"

CardImportSheetState& CardImportSheetState::shared()
{
    static CardImportSheetState* state = new CardImportSheetState; // lives until the process ends
    return *state;
}
