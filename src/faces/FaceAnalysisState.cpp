/*
 * Keeps the faces of the one photo being looked at and has its neighbours analysed ahead of time.
 * Each background job carries a shared flag: starting a replacement or clearing sets the old flag,
 * and late results are dropped when they arrive. A run that generates sharper crops ends by
 * analysing the same photo again, if it is still the current one. Apart from these atomic flags
 * the state has no lock, so the methods belong on one thread.
 */
#include "faces/FaceAnalysisState.h"

#include "library/ImageStore.h"
#include "platform/BackgroundWork.h"
#include "platform/ThreadPools.h"

#include <algorithm>

namespace {
// Shared ownership lets a job still read its flag after this object has dropped it or is gone.
FaceAnalysisState::Cancelled fresh() { return std::make_shared<std::atomic<bool>>(false); }
void cancel(const FaceAnalysisState::Cancelled& flag)
{
    if (flag)
        flag->store(true);
}
} // namespace

FaceAnalysisState::Service FaceAnalysisState::defaultService()
{
    Service service;
    // The shared analyser is fetched inside the lambda, so it is first asked for when an analysis
    // starts, not when the service is built.
    service.analyze = [](const QString& url, const std::optional<CacheRequest>& request, FaceAnalyzer::Priority priority,
                         Cancelled cancelled) {
        return FaceAnalyzer::shared().analyzeInBackground(url, request, priority, std::move(cancelled));
    };
    service.generateCropsIfMissing = &FaceAnalyzer::generateCropsIfMissing;
    service.generationPool = ThreadPools::utility();
    return service;
}

FaceAnalysisState::FaceAnalysisState(QObject* parent, Service service)
    : QObject(parent)
    , m_service(std::move(service))
{
}

// Running prefetches finish and fill the analyser's memory; a pending sharper-crop run finds
// this object gone and shows nothing.
FaceAnalysisState::~FaceAnalysisState() = default;

void FaceAnalysisState::setIsAnalyzing(bool value)
{
    if (m_isAnalyzing == value)
        return;
    m_isAnalyzing = value;
    emit isAnalyzingChanged(value);
}

void FaceAnalysisState::setFaces(QList<FaceResult> faces)
{
    // Only empty replaced by empty is silent; a list with faces is announced even if it equals the
    // old one.
    if (faces.isEmpty() && m_faces.isEmpty())
        return;
    m_faces = std::move(faces);
    emit facesChanged();
}

void FaceAnalysisState::cancelGeneration()
{
    cancel(m_generation);
    m_generation.reset();
}

void FaceAnalysisState::analyze(const QString& url, const std::optional<CacheRequest>& cacheRequest)
{
    // Selecting the same photo again keeps its result or its running job, even if `cacheRequest`
    // differs; forceReanalyze is the way round this.
    if (m_currentURL == url)
        return;
    cancelGeneration();
    m_currentURL = url;
    cancel(m_analysis);
    m_analysis = fresh();
    // Raised before the faces are emptied, so a listener to facesChanged can tell "not known yet"
    // from "no faces". On completion the faces are set before it drops, for the same reason.
    setIsAnalyzing(true);
    setFaces({});
    const Cancelled token = m_analysis;
    BackgroundWork::whenDone(m_service.analyze(url, cacheRequest, FaceAnalyzer::Priority::UserInitiated, token), this,
                             [this, token, url](QList<FaceResult> faces) {
                                 // The URL alone is not enough: after forceReanalyze an older job
                                 // for the same file may still finish, and only its flag tells it
                                 // apart.
                                 if (token->load() || m_currentURL != url)
                                     return; // cancelled, or another file has taken over
                                 setFaces(std::move(faces));
                                 setIsAnalyzing(false);
                             });
}

void FaceAnalysisState::clear()
{
    cancel(m_analysis);
    cancelPrefetch();
    cancelGeneration();
    // Without this, analysing the same photo after a clear would return early and leave it without
    // faces.
    m_currentURL.reset();
    setFaces({});
    setIsAnalyzing(false);
}

void FaceAnalysisState::cancelPrefetch()
{
    for (const Cancelled& flag : std::as_const(m_prefetches))
        cancel(flag);
    m_prefetches.clear();
}

void FaceAnalysisState::forceReanalyze(const QString& url, const std::optional<CacheRequest>& cacheRequest)
{
    if (!m_currentURL || *m_currentURL != url)
        return;
    // Forgetting the URL gets past the early return in analyze, which then empties the faces until
    // the new result arrives.
    m_currentURL.reset();
    analyze(url, cacheRequest);
}

void FaceAnalysisState::generateSharperCrops(const QImage& image, const QString& url, const CacheRequest& cacheRequest)
{
    cancelGeneration();
    const Cancelled token = fresh();
    m_generation = token;
    // A copy for the worker, so that the background part does not touch this object, which may be
    // destroyed meanwhile.
    auto generate = m_service.generateCropsIfMissing;
    BackgroundWork::run(
        m_service.generationPool, this,
        [token, generate, image, url, cacheRequest] {
            // Spares the work when the run was cancelled while still waiting in the pool.
            if (token->load())
                return false;
            const bool generated = generate(image, url, cacheRequest);
            return generated && !token->load();
        },
        [this, token, url, cacheRequest](bool generated) {
            // Checked once more, since a cancellation can fall between the worker's end and this
            // call.
            if (generated && !token->load())
                forceReanalyze(url, cacheRequest);
        });
}

void FaceAnalysisState::prefetch(int around, const ImageItemList& items, int window,
                                 const std::optional<PreviewCache::Scope>& scope)
{
    cancelPrefetch();
    // Clipped to the list: around 1 with window 3 in ten items covers 0 to 4 and skips 1. An empty
    // list gives last = -1, so nothing runs.
    const int first = std::max(0, around - window);
    const int last = std::min(around + window, int(items.size()) - 1);
    for (int i = first; i <= last; ++i) {
        if (i == around)
            continue;
        const ImageItemPtr& item = items[i];
        std::optional<CacheRequest> request;
        if (scope)
            request = CacheRequest { *scope, item->cacheKey, int(item->rotation()) };
        const Cancelled token = fresh();
        // Kept so that cancelPrefetch can reach the job later.
        m_prefetches.append(token);
        m_service.analyze(item->url, request, FaceAnalyzer::Priority::Utility, token); // the result lands in memory
    }
}

void FaceAnalysisState::analyzeSelection(const ImageStore& store, int window)
{
    const ImageItemPtr item = store.selectedItem();
    if (!item) {
        clear();
        return;
    }
    analyze(item->url, requestFor(store, *item));
    ImageItemList displayed;
    int around = -1;
    for (const ImageStore::DisplayPair& pair : store.displayPairs()) {
        // `around` is a position among the displayed items, not a store index: a selected item
        // with index 7 that is shown third gives 2. It stays -1 when the selection is not
        // displayed, and then no neighbours are fetched.
        if (pair.index == store.selectedIndex())
            around = int(displayed.size());
        displayed.append(pair.item);
    }
    if (around >= 0)
        prefetch(around, displayed, window, store.previewScope);
    else
        cancelPrefetch();
}

void FaceAnalysisState::analyzeItemAt(const ImageStore& store, int index, int window)
{
    const ImageItemList& items = store.items();
    // An index out of range leaves the current faces and jobs as they are, unlike a missing
    // selection in analyzeSelection, which clears them.
    if (index < 0 || index >= items.size())
        return;
    analyze(items[index]->url, requestFor(store, *items[index]));
    prefetch(index, items, window, store.previewScope);
}

std::optional<FaceAnalysisState::CacheRequest> FaceAnalysisState::requestFor(const ImageStore& store,
                                                                            const ImageItem& item) const
{
    if (!store.previewScope)
        return std::nullopt;
    return CacheRequest { *store.previewScope, item.cacheKey, int(item.rotation()) };
}
