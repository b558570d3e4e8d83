// Remote culling from the library's side: starting and ending a session, applying decisions.
#include "library/ImageStore.h"

#include <QPointer>

namespace {
// The function-local static is built on first use and shared by all ImageStore objects in the
// process, so installing a service replaces it for each of them.
std::shared_ptr<RemoteCullService>& installedService()
{
    static std::shared_ptr<RemoteCullService> service;
    return service;
}
} // namespace

void ImageStore::setRemoteCullService(std::shared_ptr<RemoteCullService> service)
{
    installedService() = std::move(service);
}

std::shared_ptr<RemoteCullService> ImageStore::remoteCullService() { return installedService(); }

// Every early return leaves the store's session state and undo stack as they were; they change
// only once the service has returned a URL.
std::optional<QString> ImageStore::startRemoteCullSession()
{
    const std::shared_ptr<RemoteCullService> service = installedService();
    if (!service || !currentFolderURL() || !previewScope || m_items.isEmpty())
        return std::nullopt;

    RemoteCullService::Session session;
    session.items = m_items;
    session.scope = *previewScope;
    session.folderURL = *currentFolderURL();
    // With 5 items, a selected index of -1 or 5 is out of range, so lastMarkedIndex() is used
    // instead.
    if (m_selectedIndex >= 0 && m_selectedIndex < m_items.size())
        session.desktopIndex = m_selectedIndex;
    else
        session.desktopIndex = lastMarkedIndex();

    const std::optional<QString> url = service->start(session, this);
    if (!url)
        return std::nullopt;

    // The shared service can outlive this store; the QPointer then turns null and a late decision
    // is dropped.
    QPointer<ImageStore> store(this);
    service->setOnDecision([store](const ImageItemPtr& item, std::optional<bool> tagged, std::optional<bool> rejected,
                                   std::optional<int> rating, OptionalString colour) {
        if (store)
            store->applyRemoteCullDecision(item, tagged, rejected, rating, colour);
    });
    undoStack.clear();
    setIsRemoteCullActive(true);
    setRemoteCullQRURL(url);
    return url;
}

void ImageStore::stopRemoteCullSession() { endRemoteCullSession(false); }

// The state is reset even when no service is installed.
void ImageStore::endRemoteCullSession(bool keepResumePoint)
{
    if (const std::shared_ptr<RemoteCullService> service = installedService())
        service->stop(keepResumePoint);
    setIsRemoteCullActive(false);
    setRemoteCullQRURL(std::nullopt);
    setShowRemoteCullSheet(false);
    setRemoteCullConnected(false);
    setRemoteCullCurrentIndex(0);
    setRemoteCullItemCount(0);
}

void ImageStore::applyRemoteCullDecision(const ImageItemPtr& item, std::optional<bool> tagged,
                                         std::optional<bool> rejected, std::optional<int> rating,
                                         const OptionalString& colour)
{
    // Clearing the active flag in endRemoteCullSession makes decisions that arrive afterwards have
    // no effect.
    if (!item || !isRemoteCullActive())
        return;
    const bool wasTagged = item->isTagged();
    const bool wasRejected = item->isRejected();
    const qint64 oldRating = item->starRating();
    const OptionalString oldColour = item->colourLabel();

    // Marks the decision does not carry keep their values; a rejected image is never tagged.
    const bool nowRejected = rejected.value_or(wasRejected);
    // A tagged image whose decision carries only rejected = true ends up rejected and untagged.
    // Tagging a rejected image takes effect only if the decision also carries rejected = false.
    item->setIsTagged(tagged.value_or(wasTagged) && !nowRejected);
    item->setIsRejected(nowRejected);
    if (rating)
        item->setStarRating(*rating);
    // An empty string clears the label, while an absent value leaves it alone.
    if (colour)
        item->setColourLabel(colour->isEmpty() ? OptionalString() : colour);

    // Only added or changed marks count: a rating going from 3 to 2 does, from 3 to 0 does not.
    const bool newlyMarked = (item->isTagged() && !wasTagged) || (item->isRejected() && !wasRejected)
        || (item->starRating() > 0 && item->starRating() != oldRating)
        || (item->colourLabel() && item->colourLabel() != oldColour);
    if (newlyMarked)
        recordLastMarked(item->cacheKey);
    refreshCounts();
    unsigned fields = 0;
    // Either flag selects markPick, since a rejection can also change the tag.
    if (tagged || rejected)
        fields |= markPick;
    if (rating)
        fields |= markStar;
    if (colour)
        fields |= markColour;
    persistMarks(item, fields);
}
