#include "app/ScreenFactories.h"

// The remote-culling screens of the main window.
void installRemoteScreens(MainWindowScreens& /*screens*/, const ScreenContext& /*context*/)
{
}
