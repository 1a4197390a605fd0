#pragma once
// DVAInterstitialCache: the process-wide registry of interstitial
// prefetching. It derives a request key from each interstitial request (the
// ad unit ID and a configurable selection of request fields), keeps one pool
// per key, hands out the oldest prefetched entry of the matching pool, limits
// the pools with a least-recently-used list ("max_pools"), remembers the keys
// of that list in the user defaults so that the next launch starts
// prefetching at once, and attaches every pool to the refill policy the
// settings choose (switched at each SDK core constants update).
//
// A request key is a two-item array: [ad unit ID, dictionary from request
// field name to that field's request-parameter value]; keys compare by value.
//
// Threads: all state lives on the serial queue
// "com.dovade.zizad.interstitial-cache". cacheEntryForRequest waits on it
// (main thread); everything else queues work asynchronously. Keys are
// computed on the caller's thread. Pools the cache lets go of are released on
// the main queue, with their entries and slots.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/RegularExpression.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "sdk/ad/DVARequest.h"

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

class DVAInterstitialCacheEntry;
class DVAInterstitialPool;
class DVAInterstitialPoolRefilling;

inline constexpr const char* kDVAInterstitialCacheMaxPoolsKey = "/dovade/ads/zads:interstitial_ad_pool:max_pools";
inline constexpr const char* kDVAInterstitialCacheSchemaKey = "/dovade/ads/zads:interstitial_ad_pool:schema";
inline constexpr const char* kDVAInterstitialCacheFieldNamesKey = "/dovade/ads/zads:interstitial_ad_pool:field_names";
inline constexpr const char* kDVAInterstitialCacheAllowedSchemaPatternsKey =
    "/dovade/ads/zads:interstitial_ad_pool:allowed_schema_patterns";
inline constexpr const char* kDVAInterstitialCacheAdUnitExclusionsKey = "/dovade/ads/zads:interstitial_ad_pool:ad_unit_exclusions";
inline constexpr const char* kDVAInterstitialRequestsToPreloadKey = "/dovade/ads/interstitial_requests_to_preload";
inline constexpr std::int64_t kDVAInterstitialCacheDefaultMaxPools = 3;
// A larger setting is taken as this many pools.
inline constexpr std::int64_t kDVAInterstitialCacheMaxPools = 10;

class DVAInterstitialCache : public platform::Object {
public:
    // Made once (on first use), then restores the saved keys.
    static std::shared_ptr<DVAInterstitialCache> sharedInstance();
    // A cache of its own with the saved keys restored, as at a launch; the SDK uses sharedInstance.
    static std::shared_ptr<DVAInterstitialCache> create();
    ~DVAInterstitialCache() override;
    std::string className() const override { return "DVAInterstitialCache"; }

    // Main thread: the oldest prefetched entry for the request's key (removed
    // from its pool), or nullptr; registers the access, so the first request
    // of a key answers nullptr and starts its pool.
    std::shared_ptr<DVAInterstitialCacheEntry> cacheEntryForRequestAdUnitID(const DVARequestPtr& request,
                                                                          const std::string& adUnitID);
    // Any thread: registers the access only (starts prefetching for that key).
    void loadRequestAdUnitID(const DVARequestPtr& request, const std::string& adUnitID);
    // Restores the saved keys (the newest "max_pools" of them) as pools.
    void loadInterstitialsForSavedRequests();
    // Moves every pool to the policy the refill-policy setting names, when it differs.
    void updateRefillPolicy();

    // ---- Inspection (waits on the cache's queue).
    // The keys, least recently used first.
    std::vector<platform::Value> requestKeys() const;
    std::shared_ptr<DVAInterstitialPool> poolForKey(const platform::Value& key) const;
    std::shared_ptr<DVAInterstitialPoolRefilling> refillPolicy() const;

private:
    DVAInterstitialCache() = default;
    void commonInit();
    // On the cache's queue.
    void didAccessKeyRequest(const platform::Value& key, const DVARequestPtr& request);
    void addPoolForKey(const platform::Value& key, const DVARequestPtr& request);
    void persist();
    static std::int64_t maxPools();

    std::vector<std::pair<platform::Value, std::shared_ptr<DVAInterstitialPool>>> interstitialPoolsByRequestKey_;
    std::vector<platform::Value> recentlyAccessedRequestKeys_;
    std::vector<std::pair<platform::Value, platform::Dictionary>> observedRequestsByRequestKey_;
    std::shared_ptr<DVAInterstitialPoolRefilling> poolRefillPolicy_;
    platform::ObjectPtr SDKCoreConstantsObserver_;
    std::shared_ptr<platform::DispatchQueue> lockQueue_;
};

// The request key, or a null Value when the request is not prefetched (no ad
// unit ID, not cacheable, excluded, not allowed). Any thread.
platform::Value DVAInterstitialCacheKeyForRequest(const DVARequestPtr& request, const std::string& adUnitID);
// Whether the value at the key path (all elements of arrays on the way) matches
// the expression; a path the value does not hold matches, and so does a
// missing expression (a pattern that did not compile).
bool DVAJSONValueMatchesKeyPath(const platform::Value& value, const platform::RegularExpression* expression,
                                std::span<const std::string> components);
