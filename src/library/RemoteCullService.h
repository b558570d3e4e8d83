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
        int resumeIndex = 0;
        std::optional<int> desktopIndex;
    };
    // One decision from the device; rating and colour are absent when not sent.
    using DecisionHandler = std::function<void(const ImageItemPtr& item, bool tagged, bool rejected,
                                               std::optional<int> rating, OptionalString colour)>;

    // The folder's stored resume point; nothing when there is none.
    virtual std::optional<int> resumeIndex(const PreviewCache::Scope& scope) = 0;
    // Starts a session (ending any running one first); answers the session URL, or nothing
    // when it could not start.
    virtual std::optional<QString> start(const Session& session, ImageStore* store) = 0;
    virtual void setOnDecision(DecisionHandler handler) = 0;
    // Ends the session. keepResumePoint leaves the folder's remote files (and so the resume
    // point) on disk: the session ended because the folder closed or the application quit.
    virtual void stop(bool keepResumePoint) = 0;
};
