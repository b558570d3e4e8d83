/*
 * Stores two factories that build a remote-culling screen only when called.
 */
#include "app/ScreenFactories.h"

#include "remote/RemoteCullServer.h"
#include "remote/ui/RemoteCullBanner.h"
#include "remote/ui/RemoteCullQRSheet.h"

// The remote-culling screens of the main window.
void installRemoteScreens(MainWindowScreens& screens, const ScreenContext& context)
{
    // The factories outlive the caller's local context, so they capture the store's address
    // instead.
    ImageStore* store = &context.store;
    screens.remoteCullSheet = [store](QWidget* parent) -> QDialog* {
        return new RemoteCullQRSheet(*store, RemoteCullServer::shared(), parent);
    };
    screens.remoteCullBanner = [store](QWidget* parent) -> QWidget* { return new RemoteCullBanner(*store, parent); };
}
