#pragma once
// DVAAdURLStash: the process-wide record of what live ad views load, for
// safe-browsing reports. It keeps one DVAAdViewResourceCollection per ad
// view, knows which ad view a request belongs to by its main document URL,
// counts the frames each ad view is loading, and tells the SDK's URL
// protocol whether to take a request over. When an ad view loads new root
// content or goes away, its record goes to its ad's DVASafeBrowsingReporter.
//
// Ad views are known by key: a weak reference that never keeps them alive
// and stays distinct from every later ad view. Callers on threads other than
// the main thread get ad views back only as weak references, so no ad view
// (and no web view) is ever released off the main thread here.
//
// Events for an ad view that has gone are ignored. Threads: any method may
// be called from any thread. Unless marked
// "waits", each returns at once and does its work on the serial queue
// "com.dovade.zizad.ad-url-stash" in call order. What the stash needs of an
// ad view's ad is read on the main thread (the calls that read it say so).
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"
#include "platform/runtime/Object.h"

#include <map>
#include <memory>
#include <string>
#include <unordered_map>

class DVAAdView;
class DVAAdViewResourceCollection;
class DVASafeBrowsingReporter;

inline constexpr const char* kDVAAdURLStashQueueLabel = "com.dovade.zizad.ad-url-stash";
// The SDK core constant that allows the URL protocol to take ad requests over.
inline constexpr const char* kDVASafeBrowsingResponseKey = "/dovade/ads/sb_response";

// An ad view's identity without a reference to it.
using DVAAdViewKey = std::weak_ptr<const platform::Object>;

class DVAAdURLStash : public platform::Object {
public:
    static std::shared_ptr<DVAAdURLStash> sharedInstance();

    // A request the ad view is about to load. Requests without a main
    // document URL are not recorded. A new main document URL of the ad view
    // now names it (and no longer the ad view's previous one).
    void adViewWillLoadURLRequest(const std::weak_ptr<DVAAdView>& adView, const platform::URLRequest& request);
    // HTTP responses only.
    void adViewRequestWillReceiveResponse(const std::weak_ptr<DVAAdView>& adView, const platform::URLRequest& request,
                                          const platform::URLResponsePtr& response);
    void adViewRequestDidReceiveData(const std::weak_ptr<DVAAdView>& adView, const platform::URLRequest& request,
                                     const platform::Data& data);
    // Before new root content (main thread): the record so far is reported with the current ad's settings.
    void adViewWillLoadRootContent(const std::shared_ptr<DVAAdView>& adView);
    // Forgets the ad view after reporting its record with its ad's settings (main thread).
    void removeAdView(const std::shared_ptr<DVAAdView>& adView);
    // The same by key, with the reporter taken by the caller (an ad view going away).
    void removeAdViewWithKey(const DVAAdViewKey& key, std::shared_ptr<DVASafeBrowsingReporter> reporter);

    // Frames in flight. On the main thread the start also takes what the
    // URL protocol needs of the ad view's ad (shouldInterceptRequest).
    void adViewDidStartLoad(const std::shared_ptr<DVAAdView>& adView);
    void adViewDidFinishLoad(const std::shared_ptr<DVAAdView>& adView);
    // Hand-ons to the ad view's collection; nothing when it has none.
    void adViewDidFinishLayout(const std::shared_ptr<DVAAdView>& adView);
    void adViewDidClickThroughToURL(const std::shared_ptr<DVAAdView>& adView, const platform::URLPtr& url);

    // Waits. The live ad view whose main document the request belongs to;
    // an entry whose ad view is gone is cleared on the way.
    std::weak_ptr<DVAAdView> adViewForURLRequest(const platform::URLRequest& request);
    // Waits. Whether the URL protocol takes the request over: the constant
    // "/dovade/ads/sb_response" is true and the request's ad view showed an
    // ad whose settings allow it when it last started loading.
    bool shouldInterceptRequest(const platform::URLRequest& request);
    // Waits. Whether any ad view is loading a frame.
    bool hasLoadingAd();

    // For tests. Waits: the ad view's collection, or nullptr.
    std::shared_ptr<DVAAdViewResourceCollection> collectionForAdViewKey(const DVAAdViewKey& key);

    std::string className() const override { return "DVAAdURLStash"; }

private:
    DVAAdURLStash();

    using KeyLess = std::owner_less<DVAAdViewKey>;
    // Touched only on the stash's queue; its methods check that they run there.
    struct Tables {
        std::shared_ptr<platform::DispatchQueue> queue;
        std::map<DVAAdViewKey, std::shared_ptr<DVAAdViewResourceCollection>, KeyLess> adViewResourceCollections;
        std::unordered_map<std::string, DVAAdViewKey> mainDocumentURLAdViewKeys;
        std::map<DVAAdViewKey, int, KeyLess> adViewLoadingFrameCount;
        // Whether each ad view's ad lets the URL protocol take its requests (read on the main thread).
        std::map<DVAAdViewKey, bool, KeyLess> adViewInterceptsRequests;

        std::shared_ptr<DVAAdViewResourceCollection> collectionForAdView(const std::weak_ptr<DVAAdView>& adView);
        std::shared_ptr<DVAAdViewResourceCollection> existingCollection(const DVAAdViewKey& key) const;
        void removeInformationForAdViewKey(const DVAAdViewKey& key, const std::string* canonicalMainDocumentURL);
        // The key named by the URL whose ad view is still alive (stale entries are cleared).
        std::optional<DVAAdViewKey> liveKeyForCanonicalURL(const std::string& canonicalMainDocumentURL,
                                                           std::weak_ptr<DVAAdView>* adView);
    };

    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    std::shared_ptr<Tables> tables_ = std::make_shared<Tables>();
};
