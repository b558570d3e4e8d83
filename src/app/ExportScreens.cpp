#include "app/ScreenFactories.h"

// The export and time-shift screens of the main window.
void installExportScreens(MainWindowScreens& /*screens*/, const ScreenContext& /*context*/)
{
}
