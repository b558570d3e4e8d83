/*
 * Puts a job's progress back to waiting with zeroed counts.
 */
#include "cardimport/CardImportProgress.h"

void CardImportProgress::reset()
{
    setDone(0);
    setTotal(0);
    setCurrentFile(std::nullopt);
    setStage(Stage::waiting());
}
