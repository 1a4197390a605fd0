/*
 * Turns requests, responses, data and clicks into blocks on one serial queue, where a shared State
 * keeps a list of nodes plus two indexes into it, later flattened into a report dictionary. The
 * blocks capture the State, queue and weak ad view instead of the collection, so queued work can
 * finish after the collection is gone. Whatever must be read from the ad view hops to the main
 * thread and returns to the queue with the result.
 */
#include "sdk/render/DVAAdViewResourceCollection.h"

#include "platform/foundation/Crypto.h"
#include "platform/ui/Image.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVARunOnMainThread.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/foundation/DVAViewAdditions.h"
#include "sdk/net/DVAAdViewResource.h"
#include "sdk/net/DVAAdViewResourceRequest.h"
#include "sdk/net/DVASafeBrowsingReporter.h"
#include "sdk/render/DVAAdView.h"

#include <algorithm>
#include <atomic>

namespace {

// Atomic because the switch is set from outside the queue and read on it. The value counts when a
// main document change is applied, not when it was requested.
std::atomic<bool> greedyCollection{true};

// Storing and looking up in requestIndexForCanonicalURL both use this form, so they must keep
// sharing it. Without a canonical form there is no key: the request is not indexed, or the parent
// search moves on.
std::optional<std::string> canonicalString(const platform::URLPtr& url) {
    platform::URLPtr canonical = dva_canonicalURL(url);
    if (!canonical) return std::nullopt;
    return canonical->absoluteString();
}

// The ad's reporter; main thread only.
std::shared_ptr<DVASafeBrowsingReporter> reporterOfAdView(const std::weak_ptr<DVAAdView>& weak) {
    auto adView = weak.lock();
    if (!adView || !adView->ad()) return nullptr;
    return adView->ad()->safeBrowsingReporter();
}

} // namespace

void DVAAdViewResourceCollection::setGreedyCollectionEnabled(bool enabled) { greedyCollection.store(enabled); }
bool DVAAdViewResourceCollection::greedyCollectionEnabled() { return greedyCollection.load(); }

std::shared_ptr<DVAAdViewResourceCollection> DVAAdViewResourceCollection::createWithAdView(
    const std::weak_ptr<DVAAdView>& adView) {
    if (adView.expired()) return nullptr;
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<DVAAdViewResourceCollection>(new DVAAdViewResourceCollection(adView));
}

DVAAdViewResourceCollection::DVAAdViewResourceCollection(std::weak_ptr<DVAAdView> adView)
    : lockQueue_(platform::DispatchQueue::createSerial(kDVAAdViewResourceCollectionQueueLabel)), adView_(std::move(adView)) {}

platform::URLPtr DVAAdViewResourceCollection::mainDocumentURL() const {
    platform::URLPtr url;
    // Waits behind the changes already queued, so a caller that has just set the URL reads its own
    // value back. A call from a block on this queue would wait for itself.
    lockQueue_->sync([&] { url = state_->mainDocumentURL; });
    return url;
}

void DVAAdViewResourceCollection::setMainDocumentURL(const platform::URLPtr& url) {
    lockQueue_->async([state = state_, url] {
        // URLs are compared by their text, and two null URLs count as equal. Setting the same
        // document again therefore keeps the picture and the reporter.
        const bool same = url && state->mainDocumentURL ? url->absoluteString() == state->mainDocumentURL->absoluteString()
                                                        : !url && !state->mainDocumentURL;
        if (same) return;
        state->mainDocumentURL = url;
        if (!greedyCollection.load()) {
            // These go together: both maps hold positions in resources, and an entry left behind
            // would point past the end of the emptied vector. Zeroing contentBytes gives the new
            // document the whole byte budget.
            state->resources.clear();
            state->resourcesByHash.clear();
            state->requestIndexForCanonicalURL.clear();
            state->clickthroughURLs.clear();
            state->contentBytes = 0;
        }
        // Dropped in greedy mode too. updateSafeBrowsingReporter only fills an empty place, so
        // without this reset a new ad's reporter could never replace the old one.
        state->imageData.reset();
        state->safeBrowsingReporter.reset();
    });
}

void DVAAdViewResourceCollection::updateSafeBrowsingReporter() {
    DVARunOnMainThread([adView = adView_, queue = lockQueue_, state = state_] {
        auto reporter = reporterOfAdView(adView);
        // The reporter comes by way of the main thread, so it may be stored after the record whose
        // call asked for it. A null reporter leaves the place empty, and the next call tries
        // again.
        queue->async([state, reporter] {
            if (!state->safeBrowsingReporter) state->safeBrowsingReporter = reporter;
        });
    });
}

std::shared_ptr<DVAAdViewResource> DVAAdViewResourceCollection::State::resourceForRequest(
    const DVAAdViewResourceRequest& request) const {
    // The first node of an equal request, in creation order.
    std::optional<std::size_t> first;
    // An equal hash only makes a candidate; isEqual decides. The multimap does not promise
    // creation order, so the lowest sequence number is tracked by hand.
    auto [begin, end] = resourcesByHash.equal_range(request.hash());
    for (auto it = begin; it != end; ++it)
        if ((!first || it->second < *first) && resources[it->second]->request()->isEqual(request)) first = it->second;
    return first ? resources[*first] : nullptr;
}

std::shared_ptr<DVAAdViewResource> DVAAdViewResourceCollection::State::parentResourceForRequest(
    const DVAAdViewResourceRequest& request) const {
    std::optional<std::string> parentURL;
    if (auto referer = request.headers().value("Referer")) parentURL = canonicalString(platform::URL::create(*referer));
    // The main document stands in only when the Referer is absent or has no canonical form. A
    // usable Referer that was never recorded gives no parent.
    if (!parentURL) parentURL = canonicalString(request.mainDocumentURL());
    if (!parentURL) return nullptr;
    auto found = requestIndexForCanonicalURL.find(*parentURL);
    return found == requestIndexForCanonicalURL.end() ? nullptr : resources[found->second];
}

std::shared_ptr<DVAAdViewResource> DVAAdViewResourceCollection::State::addResourceRequest(
    const std::shared_ptr<const DVAAdViewResourceRequest>& request, const std::weak_ptr<DVAAdView>& adView,
    const std::shared_ptr<platform::DispatchQueue>& queue) {
    // Looked up before the limit is tested, so a full record still takes responses and data for
    // requests it knows. With nodes 0 to 999 present, only a new request gets nullptr.
    if (auto existing = resourceForRequest(*request)) return existing;
    if (resources.size() >= kDVAAdViewResourceCollectionMaxResources) return nullptr;
    // The number is the node's position in resources, which both maps rely on. Nodes must not be
    // removed singly or reordered.
    const std::size_t sequenceNumber = resources.size();
    auto resource = DVAAdViewResource::createWithRequest(request, static_cast<std::int64_t>(sequenceNumber));
    resources.push_back(resource);
    resourcesByHash.emplace(request->hash(), sequenceNumber);
    // try_emplace keeps the first node for a URL: if nodes 2 and 5 share one, later children are
    // attached to node 2.
    if (auto canonical = canonicalString(request->URL())) requestIndexForCanonicalURL.try_emplace(*canonical, sequenceNumber);
    if (auto parent = parentResourceForRequest(*request)) parent->addChild(resource);
    // Whether the user had touched the ad is known on the main thread.
    platform::DispatchQueue::main()->async([adView, queue, resource] {
        bool touched = false;
        if (auto view = adView.lock()) touched = view->touched();
        // Back to the queue, because nodes are changed there. An ad view that has gone counts as
        // untouched.
        queue->async([resource, touched] { resource->setPostTouch(touched); });
    });
    return resource;
}

void DVAAdViewResourceCollection::addURLRequest(const platform::URLRequest& request) {
    updateSafeBrowsingReporter();
    auto snapshot = DVAAdViewResourceRequest::createWithRequest(request);
    lockQueue_->async([state = state_, snapshot, adView = adView_, queue = lockQueue_] {
        state->addResourceRequest(snapshot, adView, queue);
    });
}

void DVAAdViewResourceCollection::addURLResponseForRequest(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                                           const platform::URLRequest& request) {
    updateSafeBrowsingReporter();
    auto snapshot = DVAAdViewResourceRequest::createWithRequest(request);
    lockQueue_->async([state = state_, snapshot, response, adView = adView_, queue = lockQueue_] {
        if (auto resource = state->addResourceRequest(snapshot, adView, queue)) resource->setResponse(response);
    });
}

void DVAAdViewResourceCollection::addResourceDataForRequest(const platform::Data& data, const platform::URLRequest& request) {
    updateSafeBrowsingReporter();
    auto snapshot = DVAAdViewResourceRequest::createWithRequest(request);
    lockQueue_->async([state = state_, snapshot, data, adView = adView_, queue = lockQueue_] {
        auto resource = state->addResourceRequest(snapshot, adView, queue);
        // The budget is shared by all nodes, and a chunk that does not fit is dropped whole. With
        // 8,388,000 of 8,388,608 bytes used, a chunk of 1,000 is refused but a later one of 608
        // still fits.
        if (!resource || state->contentBytes + data.size() > kDVAAdViewResourceCollectionMaxContentBytes) return;
        state->contentBytes += data.size();
        resource->appendContent(data);
    });
}

void DVAAdViewResourceCollection::addClickthroughURL(const platform::URLPtr& url) {
    // The report dereferences each stored URL unchecked, so null must not get into the list.
    if (!url) return;
    lockQueue_->async([state = state_, url] {
        if (state->clickthroughURLs.size() < kDVAAdViewResourceCollectionMaxClickthroughs)
            state->clickthroughURLs.push_back(url);
    });
}

void DVAAdViewResourceCollection::adViewDidFinishLayout() {
    DVARunOnMainThread([weak = adView_, queue = lockQueue_, state = state_] {
        auto adView = weak.lock();
        auto reporter = reporterOfAdView(weak);
        if (!adView || !reporter || !reporter->shouldSendRenderedAd()) return;
        platform::ImagePtr image = dva_render(*adView);
        if (!image) return;
        // The PNG is encoded here, on the main thread, as the capture is made. The reporter
        // travels along so that the queue drops a picture whose reporter is not the one kept, or
        // when none is kept.
        queue->async([state, reporter, png = image->pngData()] {
            // A view without pixels (zero size) has no PNG form: the report then has no picture.
            if (state->safeBrowsingReporter == reporter)
                state->imageData = png.empty() ? std::nullopt : std::optional<platform::Data>(png);
        });
    });
}

platform::Dictionary DVAAdViewResourceCollection::dictionaryRepresentation() const {
    platform::Dictionary report;
    const std::optional<std::string> bundleIdentifier = DVAApplication::sharedInstance()->mainBundleIdentifier();
    lockQueue_->sync([&] {
        const State& state = *state_;
        report.set("type", static_cast<std::int64_t>(11));
        report.set("page_url", "mobileapp::" + bundleIdentifier.value_or(""));
        if (state.mainDocumentURL) report.set("url", state.mainDocumentURL->absoluteString());
        if (state.imageData)
            report.set("rendered_ad", platform::Dictionary{{"type", static_cast<std::int64_t>(1)},
                                                           {"mime_type", "image/png"},
                                                           {"image", platform::base64Encode(*state.imageData)}});
        if (state.safeBrowsingReporter)
            report.set("creative_properties",
                       platform::Dictionary{{"click_string", state.safeBrowsingReporter->clickString()}});
        const DVAExcludedHeaders& excluded = state.safeBrowsingReporter ? state.safeBrowsingReporter->excludedHeaders()
                                                                        : DVASafeBrowsingAlwaysExcludedHeaders();
        platform::Array resources;
        for (const auto& resource : state.resources) resources.push_back(resource->dictionaryRepresentationExcludingHeaders(&excluded));
        // Click ids continue after the nodes' sequence numbers: with 40 requests, two clicks get
        // 40 and 41. They hold for this report only, since another recorded request shifts them.
        for (std::size_t index = 0; index < state.clickthroughURLs.size(); ++index)
            resources.push_back(platform::Dictionary{
                {"ad_resource_type", static_cast<std::int64_t>(2)},
                {"url", state.clickthroughURLs[index]->absoluteString()},
                {"id", static_cast<std::int64_t>(state.resources.size() + index)}});
        report.set("resources", std::move(resources));
        // The last click kept, which is not the latest one once the list is full.
        if (!state.clickthroughURLs.empty()) report.set("click_url", state.clickthroughURLs.back()->absoluteString());
    });
    return report;
}
