#include "app/ScreenFactories.h"

// The card-import screens of the main window.
void installCardImportScreens(MainWindowScreens& /*screens*/, const ScreenContext& /*context*/)
{
}
