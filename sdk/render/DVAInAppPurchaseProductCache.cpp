/*
 * Keeps products confirmed by the store in a map that is touched only on one serial queue.
 * Look-ups and clearing enter that queue synchronously, while store answers are delivered on it
 * directly. An answer is merged first and only then passed to the caller's queue, so a handler
 * that looks up a product it was just given finds it in the cache, unless a later change removed
 * it.
 */
#include "sdk/render/DVAInAppPurchaseProductCache.h"

#include "platform/dispatch/ThreadAssertions.h"

std::shared_ptr<DVAInAppPurchaseProductCache> DVAInAppPurchaseProductCache::sharedInstance() {
    // Never destroyed: answers may still be merged on its queue while the process exits.
    static auto* instance = new std::shared_ptr<DVAInAppPurchaseProductCache>(new DVAInAppPurchaseProductCache());
    return *instance;
}

DVAInAppPurchaseProductCache::DVAInAppPurchaseProductCache()
    : lockQueue_(platform::DispatchQueue::createSerial(kDVAInAppPurchaseCacheQueueLabel)) {}

// Null means the identifier is not cached, which does not say that the store would refuse it. The
// pointer is copied out inside the queue, so it stays usable if the entry is erased afterwards.
platform::ProductPtr DVAInAppPurchaseProductCache::cachedProductForProductID(const std::string& productID) const {
    platform::ProductPtr product;
    lockQueue_->sync([&] {
        auto found = validProductIDs_.find(productID);
        if (found != validProductIDs_.end()) product = found->second;
    });
    return product;
}

void DVAInAppPurchaseProductCache::removeAllProductsForTesting() {
    lockQueue_->sync([&] { validProductIDs_.clear(); });
}

void DVAInAppPurchaseProductCache::requestProductsWithProductIdentifiersQueueCompletionHandler(
    std::set<std::string> productIdentifiers, const std::shared_ptr<platform::DispatchQueue>& queue,
    DVAProductsCompletionHandler completionHandler) {
    if (!queue || !completionHandler) return;
    // The strong reference held by the answer block keeps the cache alive until the store has
    // answered.
    auto self = std::static_pointer_cast<DVAInAppPurchaseProductCache>(shared_from_this());
    // Passing lockQueue_ as the delivery queue lets the block change the map directly; a sync call
    // from inside it would wait on its own queue forever.
    DVAProductsRequest::requestProductsWithProductIdentifiersQueueCompletionHandler(
        std::move(productIdentifiers), lockQueue_,
        [self, queue, completionHandler](std::optional<DVAProductsByIdentifier> products,
                                         std::optional<std::set<std::string>> invalid,
                                         std::optional<platform::Error> error) {
            platform::assertIsCurrent(*self->lockQueue_);
            // An absent result changes nothing, so a failed request with neither set keeps what
            // was cached before.
            if (products)
                for (const auto& [identifier, product] : *products) self->validProductIDs_[identifier] = product;
            // Runs after the merge, so an identifier found in both results ends up uncached.
            if (invalid)
                for (const auto& identifier : *invalid) self->validProductIDs_.erase(identifier);
            // The results are moved out only after both loops have read them. The handler runs on
            // the caller's queue because there it may call cachedProductForProductID, which would
            // deadlock on the lock queue.
            queue->async([completionHandler, products = std::move(products), invalid = std::move(invalid),
                          error = std::move(error)]() mutable {
                completionHandler(std::move(products), std::move(invalid), std::move(error));
            });
        });
}
