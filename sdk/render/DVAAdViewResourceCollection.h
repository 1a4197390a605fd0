#pragma once
// DVAAdViewResourceCollection: the record of what one ad view's content
// loaded for a safe-browsing report: every request (arranged as a tree: a
// request's parent is the page named by its "Referer", else its main
// document), the responses and bytes received, the clickthrough URLs the
// user opened and, when the ad's settings ask for it, a picture of the
// rendered ad. The ad URL stash owns one per ad view and feeds it; the ad's
// DVASafeBrowsingReporter sends its report dictionary.
//
// A record is bounded: at most kDVAAdViewResourceCollectionMaxResources
// requests, kDVAAdViewResourceCollectionMaxContentBytes bytes of content
// and kDVAAdViewResourceCollectionMaxClickthroughs clickthroughs; what goes
// beyond is not recorded.
//
// Threads: every operation may be called from any thread. Changes return at
// once and are applied in call order on the serial queue
// "com.dovade.zizad.url-collection"; the ad view and its ad are read on the
// main thread. mainDocumentURL and dictionaryRepresentation wait for the
// queue (the report also waits for pending host resolutions), so call them
// off the main thread.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLRequest.h"
#include "platform/runtime/Object.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class DVAAdView;
class DVAAdViewResource;
class DVAAdViewResourceRequest;
class DVASafeBrowsingReporter;

inline constexpr const char* kDVAAdViewResourceCollectionQueueLabel = "com.dovade.zizad.url-collection";
inline constexpr std::size_t kDVAAdViewResourceCollectionMaxResources = 1000;
inline constexpr std::size_t kDVAAdViewResourceCollectionMaxContentBytes = 8u << 20;
inline constexpr std::size_t kDVAAdViewResourceCollectionMaxClickthroughs = 100;

class DVAAdViewResourceCollection : public platform::Object {
public:
    // The class-wide greedy switch (on by default): while on, a change of
    // main document keeps what was recorded; while off it clears it.
    static void setGreedyCollectionEnabled(bool enabled);
    static bool greedyCollectionEnabled();

    // nullptr for an ad view that is gone.
    static std::shared_ptr<DVAAdViewResourceCollection> createWithAdView(const std::weak_ptr<DVAAdView>& adView);

    const std::weak_ptr<DVAAdView>& adView() const { return adView_; }
    // The canonical URL of the ad view's current main document (waits for the queue).
    platform::URLPtr mainDocumentURL() const;
    // A new main document starts a new reporting period: the picture and the
    // reporter are dropped, the records too unless the greedy switch is on.
    void setMainDocumentURL(const platform::URLPtr& url);

    // Takes the reporter of the ad view's ad (read on the main thread) when none is kept yet.
    void updateSafeBrowsingReporter();
    void addURLRequest(const platform::URLRequest& request);
    // A response or data for a request not recorded yet records the request first.
    void addURLResponseForRequest(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                  const platform::URLRequest& request);
    void addResourceDataForRequest(const platform::Data& data, const platform::URLRequest& request);
    void addClickthroughURL(const platform::URLPtr& url);
    // Takes a picture of the ad view when the ad's settings ask for one.
    void adViewDidFinishLayout();

    // The report: "type" 11, "page_url", "url", "rendered_ad",
    // "creative_properties", "resources", "click_url". Waits for the queue.
    platform::Dictionary dictionaryRepresentation() const;

    std::string className() const override { return "DVAAdViewResourceCollection"; }

private:
    // The stash makes one also for an ad view that has gone meanwhile (DVAAdURLStash.cpp).
    friend class DVAAdURLStash;
    explicit DVAAdViewResourceCollection(std::weak_ptr<DVAAdView> adView);

    // Everything below lives on the queue.
    struct State {
        std::vector<std::shared_ptr<DVAAdViewResource>> resources;
        // Sequence numbers of the nodes by request hash, for finding a request's node.
        std::unordered_multimap<std::size_t, std::size_t> resourcesByHash;
        std::unordered_map<std::string, std::size_t> requestIndexForCanonicalURL;
        std::optional<platform::Data> imageData;
        platform::URLPtr mainDocumentURL;
        std::shared_ptr<DVASafeBrowsingReporter> safeBrowsingReporter;
        std::vector<platform::URLPtr> clickthroughURLs;
        std::size_t contentBytes = 0;

        std::shared_ptr<DVAAdViewResource> resourceForRequest(const DVAAdViewResourceRequest& request) const;
        std::shared_ptr<DVAAdViewResource> parentResourceForRequest(const DVAAdViewResourceRequest& request) const;
        // The node of the request, made when missing (nullptr when the record is full).
        std::shared_ptr<DVAAdViewResource> addResourceRequest(const std::shared_ptr<const DVAAdViewResourceRequest>& request,
                                                              const std::weak_ptr<DVAAdView>& adView,
                                                              const std::shared_ptr<platform::DispatchQueue>& queue);
    };

    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::weak_ptr<DVAAdView> adView_;
};
