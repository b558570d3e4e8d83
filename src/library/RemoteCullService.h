#pragma once
// The remote-culling service as the image library sees it. The remote area installs the one
// implementation (ImageStore::setRemoteCullService); without one no session can start.
// Main thread only.
#include "files/PreviewCache.h"
#include "library/ImageItem.h"

#include <QString>
#include <functional>
#include <optional>

class ImageStore;

class RemoteCullService {
public:
    virtual ~RemoteCullService() = default;

    struct Session {
        ImageItemList items;       // every image of the folder, in the store's order
        PreviewCache::Scope scope; // the folder's cache scope
        QString folderURL;
        // Where the device starts; absent: at the folder's stored resume point, which the
        // service reads off the main thread.
        std::optional<int> resumeIndex;
        std::optional<int> desktopIndex;
    };
    // One decision from the device; a mark that was not sent is absent and stays as it is.
    using DecisionHandler
        = std::function<void(const ImageItemPtr& item, std::optional<bool> tagged, std::optional<bool> rejected,
                             std::optional<int> rating, OptionalString colour)>;

    // Starts a session (ending any running one first); answers the session URL, or nothing
    // when it could not start.
    virtual std::optional<QString> start(const Session& session, ImageStore* store) = 0;
    virtual void setOnDecision(DecisionHandler handler) = 0;
    // Ends the session. keepResumePoint leaves the folder's remote files (and so the resume
    // point) on disk: the session ended because the folder closed or the application quit.
    virtual void stop(bool keepResumePoint) = 0;
};
