/*
 * Keeps pools of prefetched interstitials, one per request key, and hands out an entry when a
 * later request yields the same key. A key joins the ad unit ID with chosen request parameters; a
 * null key means the request goes past the cache. Public calls build the key on the caller's
 * thread, then reach the pools, the access order and the observed parameters on one serial queue,
 * which keeps the three lists in step. Each access refreshes the order, evicts pools above the
 * limit and saves the rest in user defaults, from which creation restores them. A refill policy
 * picked by a setting serves as the pools' delegate and is swapped when the SDK constants change.
 */
#include "sdk/formats/DVAInterstitialCache.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/formats/DVAInterstitialCacheEntry.h"
#include "sdk/formats/DVAInterstitialPool.h"
#include "sdk/formats/DVAInterstitialPoolRefillOnDismissPolicy.h"
#include "sdk/formats/DVAInterstitialPoolRefillOnPopPolicy.h"
#include "sdk/formats/DVAInterstitialPoolRefillWhenIdlePolicy.h"
#include "sdk/foundation/DVAJSONAdditions.h"
#include "sdk/foundation/DVAStoredArchive.h"

#include <algorithm>
#include <array>

namespace {

using platform::Value;

// How the log names the saved list of requests.
constexpr const char* kSavedRequestsName = "interstitial cache requests";

// The fields that form a key when the schema setting is absent.
constexpr std::array kDefaultSchema{"customTargeting", "extras", "networkType"};

// Where each field's value is found in the request parameters when the
// field-names setting is absent; a field mapped to nullptr contributes nothing.
struct FieldName {
    const char* field;
    const char* parameter;
};
// Field names missing from this table are looked up under their own name, so the schema setting
// may also name a raw request parameter.
constexpr std::array<FieldName, 17> kDefaultFieldNames{{
    {"birthday", "cust_age"},
    {"categoryExclusions", "category_exclusions"},
    {"contentUrl", "url"},
    {"customTargeting", "custom_targeting"},
    {"extras", "extras"},
    {"gender", "cust_gender"},
    {"isTestDevice", "adtest"},
    {"keywords", "kw"},
    {"location", "zule"},
    {"manualImpressionsEnabled", "d_imp_hdr"},
    {"networkExtras", nullptr},
    {"networkType", "net_last"},
    {"publisherProvidedId", "ppid"},
    {"requestAgent", "request_agent"},
    {"requestPackage", nullptr},
    {"searchAdRequestParcel", nullptr},
    {"tagForChildDirectedTreatment", "tag_for_child_directed_treatment"},
}};

// The parameter key of a field, or nullopt when it contributes nothing.
std::optional<std::string> parameterKeyForField(const std::string& field, const std::optional<platform::Dictionary>& names) {
    // A names setting replaces the default table as a whole: a field it omits is looked up under
    // its own name, even when the default table maps it elsewhere, and a field mapped to null is
    // left out of the key.
    if (names) {
        const Value* mapped = names->find(field);
        if (!mapped) return field;
        if (mapped->isNull()) return std::nullopt;
        return mapped->stringValue();
    }
    for (const auto& entry : kDefaultFieldNames)
        if (field == entry.field) return entry.parameter ? std::optional<std::string>(entry.parameter) : std::nullopt;
    return field;
}

// Items that are not strings are skipped. A schema setting with no strings gives an empty list,
// not the default one; keys then differ by ad unit ID alone and all requests of an ad unit share a
// pool.
std::vector<std::string> schemaFields() {
    auto defaults = platform::UserDefaults::standard();
    std::vector<std::string> fields;
    if (auto schema = defaults->arrayForKey(kDVAInterstitialCacheSchemaKey)) {
        for (const auto& item : *schema)
            if (item.isString()) fields.push_back(*item.asString());
        return fields;
    }
    return {kDefaultSchema.begin(), kDefaultSchema.end()};
}

// A saved key as the cache makes them: [non-empty ad unit ID, dictionary].
bool isWellFormedKey(const Value& key) {
    const platform::Array* items = key.asArray();
    return items && items->size() == 2 && (*items)[0].isString() && !(*items)[0].asString()->empty() &&
           (*items)[1].isDictionary();
}

// A linear search by value equality over a vector of pairs, bounded in practice by the small pool
// limit. It is a template so that it serves both the pool and the parameter lists, const or not.
template <typename Pairs>
auto findKey(Pairs& pairs, const Value& key) {
    return std::find_if(pairs.begin(), pairs.end(), [&](const auto& pair) { return pair.first == key; });
}

// Expects the names that policyClassNameForSetting returns; any other name gives the refill-on-pop
// policy. The names must also equal what each policy reports as policyClassName, or
// updateRefillPolicy would replace the policy on each call.
std::shared_ptr<DVAInterstitialPoolRefilling> makePolicy(const std::string& className) {
    if (className == "DVAInterstitialPoolRefillOnDismissPolicy") return DVAInterstitialPoolRefillOnDismissPolicy::create();
    if (className == "DVAInterstitialPoolRefillWhenIdlePolicy") return DVAInterstitialPoolRefillWhenIdlePolicy::create();
    return DVAInterstitialPoolRefillOnPopPolicy::create();
}

std::string policyClassNameForSetting() {
    const std::string setting =
        platform::UserDefaults::standard()->objectForKey(kDVAInterstitialPoolRefillPolicyKey).stringValue();
    if (setting == "onDismiss") return "DVAInterstitialPoolRefillOnDismissPolicy";
    if (setting == "whenIdle") return "DVAInterstitialPoolRefillWhenIdlePolicy";
    return "DVAInterstitialPoolRefillOnPopPolicy";
}

// The last reference to a pool (its entries, their slots) goes on the main queue.
void releaseOnMain(std::shared_ptr<DVAInterstitialPool> pool) {
    if (pool) platform::DispatchQueue::main()->async([pool = std::move(pool)]() mutable { pool.reset(); });
}

} // namespace

// ---- Keys

bool DVAJSONValueMatchesKeyPath(const Value& value, const platform::RegularExpression* expression,
                                std::span<const std::string> components) {
    // Walks the value recursively, using up one path component per dictionary. With the path
    // "a.b", the value {"a": [{"b": "x"}, {"b": "y"}]} has both "x" and "y" tested, and both must
    // match.
    if (!components.empty()) {
        if (const platform::Dictionary* dictionary = value.asDictionary()) {
            const Value* next = dictionary->find(components.front());
            // An absent key counts as a match: patterns restrict the values that are present and
            // do not make a parameter mandatory.
            return !next || DVAJSONValueMatchesKeyPath(*next, expression, components.subspan(1));
        }
    }
    // An array uses up no path component; the rest of the path applies to each element. An empty
    // array matches.
    if (const platform::Array* array = value.asArray()) {
        return std::all_of(array->begin(), array->end(), [&](const Value& element) {
            return DVAJSONValueMatchesKeyPath(element, expression, components);
        });
    }
    // The path goes deeper than the value does, so there is nothing to test and the value passes.
    if (!components.empty()) return true;
    // With no expression, whatever the path reaches is accepted.
    if (!expression) return true;
    // One match anywhere in the text is enough; a pattern that must cover the whole value has to
    // carry its own anchors.
    const std::string text = value.isString() ? *value.asString() : value.stringValue();
    return expression->numberOfMatches(text) > 0;
}

// Returns [ad unit ID, {field: value}], or null when the request must not be cached: empty ad unit
// ID, request not cacheable, ad unit excluded, or a parameter refused by a pattern. A null request
// is treated as a default one.
Value DVAInterstitialCacheKeyForRequest(const DVARequestPtr& request, const std::string& adUnitID) {
    if (adUnitID.empty()) return Value();
    DVARequestPtr copy = request ? request->copy() : DVARequest::request();
    if (!copy->cacheable()) return Value();
    auto defaults = platform::UserDefaults::standard();
    if (auto exclusions = defaults->stringForKey(kDVAInterstitialCacheAdUnitExclusionsKey)) {
        auto expression = platform::RegularExpression::create(*exclusions);
        if (expression && expression->numberOfMatches(adUnitID) > 0) return Value();
    }
    const std::vector<std::string> schema = schemaFields();
    const std::optional<platform::Dictionary> fieldNames = defaults->dictionaryForKey(kDVAInterstitialCacheFieldNamesKey);
    const platform::Dictionary parameters = copy->threadSafeParameters();
    if (auto patterns = defaults->dictionaryForKey(kDVAInterstitialCacheAllowedSchemaPatternsKey)) {
        // The patterns are tested against the JSON-safe form of the parameters, while the key
        // below takes the values from the parameters as they are.
        const Value safe(dva_JSONSafeDictionary(parameters));
        for (const auto& [keyPath, pattern] : *patterns) {
            auto expression = platform::RegularExpression::create(pattern.stringValue());
            const std::vector<std::string> components = platform::components(keyPath, ".");
            // Every pattern has to hold; the first one that fails keeps the request out of the
            // cache.
            if (!DVAJSONValueMatchesKeyPath(safe, expression.get(), components)) return Value();
        }
    }
    platform::Dictionary fields;
    for (const std::string& field : schema) {
        const auto parameterKey = parameterKeyForField(field, fieldNames);
        if (!parameterKey) continue;
        // The key stores the schema's field name, not the parameter's: a "net_last" of 2 becomes
        // {"networkType": 2} under the default names. A parameter that is absent adds nothing, so
        // such a request has a different key from one that carries it.
        if (const Value* found = parameters.find(*parameterKey)) fields.set(field, *found);
    }
    return Value(platform::Array{Value(adUnitID), Value(std::move(fields))});
}

// ---- Creation

std::shared_ptr<DVAInterstitialCache> DVAInterstitialCache::sharedInstance() {
    // Lives as long as the process: worker queues may still reach it at exit.
    static const auto* instance = new std::shared_ptr<DVAInterstitialCache>(create());
    return *instance;
}

// Set-up runs after construction because it calls shared_from_this, which needs an owning
// shared_ptr. commonInit goes first: restoring the saved requests needs the queue and a policy.
std::shared_ptr<DVAInterstitialCache> DVAInterstitialCache::create() {
    std::shared_ptr<DVAInterstitialCache> cache(new DVAInterstitialCache());
    cache->commonInit();
    cache->loadInterstitialsForSavedRequests();
    return cache;
}

void DVAInterstitialCache::commonInit() {
    lockQueue_ = platform::DispatchQueue::createSerial("com.dovade.zizad.interstitial-cache");
    // A policy is in place before any block can run on the queue, so addPoolForKey can use it
    // without a null check.
    poolRefillPolicy_ = DVAInterstitialPoolRefillOnPopPolicy::create();
    // The observer holds the cache weakly; a strong reference would keep it alive and the
    // destructor, which removes the observer, would not run.
    std::weak_ptr<DVAInterstitialCache> weakSelf = std::static_pointer_cast<DVAInterstitialCache>(shared_from_this());
    SDKCoreConstantsObserver_ = platform::NotificationCenter::defaultCenter()->addObserverForName(
        kDVASDKCoreDidUpdateConstantsNotification, nullptr, nullptr, [weakSelf](const platform::Notification&) {
            if (auto cache = weakSelf.lock()) cache->updateRefillPolicy();
        });
    // This queues its block ahead of the one that restores the saved requests, so on the serial
    // queue restored pools are made under the configured policy.
    updateRefillPolicy();
}

DVAInterstitialCache::~DVAInterstitialCache() {
    if (SDKCoreConstantsObserver_)
        platform::NotificationCenter::defaultCenter()->removeObserver(SDKCoreConstantsObserver_.get());
    // No queue is needed here: the queued blocks hold only weak references, and none can lock one
    // once destruction has begun.
    for (auto& [key, pool] : interstitialPoolsByRequestKey_) releaseOnMain(std::move(pool));
}

std::int64_t DVAInterstitialCache::maxPools() {
    const Value value = platform::UserDefaults::standard()->objectForKey(kDVAInterstitialCacheMaxPoolsKey);
    const std::int64_t count = value.isNull() ? kDVAInterstitialCacheDefaultMaxPools : value.integerValue();
    // The lower bound matters to the callers, which cast the result to an unsigned size: a setting
    // of -1 becomes 0 instead of a huge limit. With 0 the cache keeps no pools.
    return std::clamp<std::int64_t>(count, 0, kDVAInterstitialCacheMaxPools);
}

// ---- Access

std::shared_ptr<DVAInterstitialCacheEntry> DVAInterstitialCache::cacheEntryForRequestAdUnitID(const DVARequestPtr& request,
                                                                                            const std::string& adUnitID) {
    // The first request for a key finds no pool and gets null, but didAccessKeyRequest then makes
    // the pool that can serve later ones.
    const Value key = DVAInterstitialCacheKeyForRequest(request, adUnitID);
    if (key.isNull()) return nullptr;
    DVARequestPtr copy = request ? request->copy() : DVARequest::request();
    std::shared_ptr<DVAInterstitialCacheEntry> entry;
    // Waits for the serial queue, so it must not be called from a block on that queue: it would
    // deadlock.
    lockQueue_->sync([&] {
        auto found = findKey(interstitialPoolsByRequestKey_, key);
        if (found != interstitialPoolsByRequestKey_.end()) {
            // The pool gets the latest request before it is asked for an entry. The entry is taken
            // before didAccessKeyRequest, because the eviction there can remove this very pool
            // when the limit is 0.
            found->second->setRequest(copy);
            entry = found->second->nextEntry();
        }
        didAccessKeyRequest(key, copy);
    });
    return entry;
}

// Warms the cache without taking an entry: the access is recorded, and a missing pool made, later
// on the queue, so the caller does not wait. If the cache is gone by then, nothing happens.
void DVAInterstitialCache::loadRequestAdUnitID(const DVARequestPtr& request, const std::string& adUnitID) {
    const Value key = DVAInterstitialCacheKeyForRequest(request, adUnitID);
    if (key.isNull()) return;
    DVARequestPtr copy = request ? request->copy() : DVARequest::request();
    std::weak_ptr<DVAInterstitialCache> weakSelf = std::static_pointer_cast<DVAInterstitialCache>(shared_from_this());
    lockQueue_->async([weakSelf, key, copy] {
        if (auto self = weakSelf.lock()) self->didAccessKeyRequest(key, copy);
    });
}

// Runs on the lock queue with a well-formed key, whose first item is read as the ad unit ID
// unchecked. When no pool can be made nothing is added, though the key may still stand in the
// access order, and the next access tries again.
void DVAInterstitialCache::addPoolForKey(const Value& key, const DVARequestPtr& request) {
    auto pool = DVAInterstitialPool::createWithRequest(request, *key.asArray()->at(0).asString());
    if (!pool) return;
    pool->setDelegate(poolRefillPolicy_);
    interstitialPoolsByRequestKey_.emplace_back(key, pool);
    poolRefillPolicy_->addPool(pool);
}

// Runs on the lock queue. It updates the access order, the pool and the observed parameters
// together, then evicts and saves.
void DVAInterstitialCache::didAccessKeyRequest(const Value& key, const DVARequestPtr& request) {
    if (key.isNull()) return;
    // Removing the key before appending it keeps each key once, with the least recently used at
    // the front and the newest at the back.
    std::erase(recentlyAccessedRequestKeys_, key);
    recentlyAccessedRequestKeys_.push_back(key);

    auto found = findKey(interstitialPoolsByRequestKey_, key);
    if (found != interstitialPoolsByRequestKey_.end()) found->second->setRequest(request);
    else addPoolForKey(key, request);

    auto observed = findKey(observedRequestsByRequestKey_, key);
    platform::Dictionary parameters = request->threadSafeParameters();
    if (observed != observedRequestsByRequestKey_.end()) observed->second = std::move(parameters);
    else observedRequestsByRequestKey_.emplace_back(key, std::move(parameters));

    // Eviction drops the least recently used pools with their prefetched
    // entries, and their keys from what the next launch restores.
    const std::size_t limit = static_cast<std::size_t>(maxPools());
    // With a limit of 2 and the order [A, B], an access to C gives [A, B, C]; A is evicted and [B,
    // C] stays. With a limit of 0 the key just added goes as well.
    while (recentlyAccessedRequestKeys_.size() > limit) {
        // A copy, since the element at the front is erased on the next line while the key is still
        // needed for both searches.
        const Value evicted = recentlyAccessedRequestKeys_.front();
        recentlyAccessedRequestKeys_.erase(recentlyAccessedRequestKeys_.begin());
        if (auto pool = findKey(interstitialPoolsByRequestKey_, evicted); pool != interstitialPoolsByRequestKey_.end()) {
            // The pool is moved out before its pair is erased, so that the erase does not drop a
            // reference on the lock queue.
            releaseOnMain(std::move(pool->second));
            interstitialPoolsByRequestKey_.erase(pool);
        }
        if (auto saved = findKey(observedRequestsByRequestKey_, evicted); saved != observedRequestsByRequestKey_.end())
            observedRequestsByRequestKey_.erase(saved);
    }
    // Saved after the eviction, so the stored list holds no more requests than the limit allows.
    persist();
}

// ---- Persistence

void DVAInterstitialCache::persist() {
    // The keys of the LRU list, least recently used first, each with its request's parameters.
    platform::Array saved;
    for (const Value& key : recentlyAccessedRequestKeys_) {
        auto observed = findKey(observedRequestsByRequestKey_, key);
        if (observed != observedRequestsByRequestKey_.end())
            saved.emplace_back(platform::Array{key, Value(observed->second)});
    }
    // When archiving yields no data, the list stored earlier stays as it was.
    if (auto data = platform::KeyedArchiver::archivedDataWithRootObject(Value(std::move(saved))))
        platform::UserDefaults::standard()->setObjectForKey(Value(std::move(*data)), kDVAInterstitialRequestsToPreloadKey);
}

void DVAInterstitialCache::loadInterstitialsForSavedRequests() {
    // A damaged list is dropped (and logged): the cache starts empty.
    auto root = DVAReadStoredArchive(kDVAInterstitialRequestsToPreloadKey, kSavedRequestsName);
    if (!root) return;
    const platform::Array* items = root->asArray();
    if (!items) {
        DVADropDamagedStoredValue(kDVAInterstitialRequestsToPreloadKey, kSavedRequestsName, "it holds no list");
        return;
    }
    // Well-formed pairs of requests the cache would save, the newest "max_pools" of them, each key once.
    std::vector<std::pair<Value, platform::Dictionary>> restored;
    // Read from the newest end, so that of two pairs with the same key the more recent one is
    // kept. A malformed pair is skipped without giving up the rest.
    for (auto item = items->rbegin(); item != items->rend(); ++item) {
        const platform::Array* pair = item->asArray();
        if (!pair || pair->size() != 2 || !isWellFormedKey((*pair)[0]) || !(*pair)[1].isDictionary()) continue;
        if (findKey(restored, (*pair)[0]) != restored.end()) continue;
        restored.emplace_back((*pair)[0], *(*pair)[1].asDictionary());
    }
    // Back to least recently used first, the order that the access list and the skip below rely
    // on.
    std::reverse(restored.begin(), restored.end());
    std::weak_ptr<DVAInterstitialCache> weakSelf = std::static_pointer_cast<DVAInterstitialCache>(shared_from_this());
    lockQueue_->async([weakSelf, restored = std::move(restored)] {
        auto self = weakSelf.lock();
        if (!self) return;
        const std::size_t limit = static_cast<std::size_t>(maxPools());
        // With 5 restored requests and a limit of 3, skip is 2 and the two oldest are left out.
        // The subtraction is made only when it cannot wrap below zero.
        const std::size_t skip = restored.size() > limit ? restored.size() - limit : 0;
        for (std::size_t index = skip; index < restored.size(); ++index) {
            const auto& [key, parameters] = restored[index];
            if (findKey(self->interstitialPoolsByRequestKey_, key) != self->interstitialPoolsByRequestKey_.end()) continue;
            DVARequestPtr request = DVARequest::createWithParameters(parameters);
            // Only what the cache saves: a request that carries an ad of its
            // own (never saved) would have its entries show that ad, never
            // asking the server.
            if (!request || !request->cacheable()) continue;
            // The three lists are filled directly rather than through didAccessKeyRequest, which
            // would evict and write the stored list again for each request. The stored list is
            // next written at the first real access.
            self->addPoolForKey(key, request);
            self->recentlyAccessedRequestKeys_.push_back(key);
            self->observedRequestsByRequestKey_.emplace_back(key, parameters);
        }
    });
}

// ---- Refill policy

void DVAInterstitialCache::updateRefillPolicy() {
    const std::string className = policyClassNameForSetting();
    std::weak_ptr<DVAInterstitialCache> weakSelf = std::static_pointer_cast<DVAInterstitialCache>(shared_from_this());
    lockQueue_->async([weakSelf, className] {
        auto self = weakSelf.lock();
        if (!self) return;
        // An unchanged setting keeps the present policy object; constants updates that do not
        // touch the setting thus leave the pools alone.
        if (self->poolRefillPolicy_ && className == self->poolRefillPolicy_->policyClassName()) return;
        self->poolRefillPolicy_ = makePolicy(className);
        for (const auto& [key, pool] : self->interstitialPoolsByRequestKey_) {
            // Existing pools keep their entries; they get the new policy as delegate and are made
            // known to it, just as addPoolForKey does for a new pool.
            pool->setDelegate(self->poolRefillPolicy_);
            self->poolRefillPolicy_->addPool(pool);
        }
    });
}

// ---- Inspection

std::vector<Value> DVAInterstitialCache::requestKeys() const {
    // Copied on the queue, least recently used first. Like the two accessors below, it waits for
    // the queue and must not be called from it.
    std::vector<Value> keys;
    lockQueue_->sync([&] { keys = recentlyAccessedRequestKeys_; });
    return keys;
}

// Looking a pool up here does not count as an access: neither the order nor the stored list
// changes.
std::shared_ptr<DVAInterstitialPool> DVAInterstitialCache::poolForKey(const Value& key) const {
    std::shared_ptr<DVAInterstitialPool> pool;
    lockQueue_->sync([&] {
        auto found = findKey(interstitialPoolsByRequestKey_, key);
        if (found != interstitialPoolsByRequestKey_.end()) pool = found->second;
    });
    return pool;
}

std::shared_ptr<DVAInterstitialPoolRefilling> DVAInterstitialCache::refillPolicy() const {
    std::shared_ptr<DVAInterstitialPoolRefilling> policy;
    lockQueue_->sync([&] { policy = poolRefillPolicy_; });
    return policy;
}
