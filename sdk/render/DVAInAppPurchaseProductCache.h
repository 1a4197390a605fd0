#pragma once
// DVAInAppPurchaseProductCache: every product the store has confirmed, so
// that later look-ups of the same identifier need no store request. Entries
// never expire; an identifier leaves only when a later store answer calls it
// invalid.
//
// Threads: the map lives on the serial queue kDVAInAppPurchaseCacheQueueLabel
// (checked): reads are synchronous calls onto it, and store answers are
// delivered and merged there before the caller's handler is queued on the
// caller's queue. Every method may be called on any thread but that queue.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/runtime/Object.h"
#include "sdk/render/DVAProductsRequest.h"

#include <memory>
#include <set>
#include <string>

inline constexpr const char* kDVAInAppPurchaseCacheQueueLabel = "com.dovade.zizad.iap-cache";

class DVAInAppPurchaseProductCache : public platform::Object {
public:
    // Made once, on first use, and never destroyed.
    static std::shared_ptr<DVAInAppPurchaseProductCache> sharedInstance();

    std::string className() const override { return "DVAInAppPurchaseProductCache"; }

    platform::ProductPtr cachedProductForProductID(const std::string& productID) const;
    // For tests that reset the store: forgets every confirmed product, as a new process would.
    void removeAllProductsForTesting();
    // Asks the store for all the identifiers (callers leave out what is
    // cached), merges the answer, then runs the handler on `queue` with the
    // results as received. Nothing happens without a queue or a handler.
    void requestProductsWithProductIdentifiersQueueCompletionHandler(
        std::set<std::string> productIdentifiers, const std::shared_ptr<platform::DispatchQueue>& queue,
        DVAProductsCompletionHandler completionHandler);

private:
    DVAInAppPurchaseProductCache();

    const std::shared_ptr<platform::DispatchQueue> lockQueue_;
    DVAProductsByIdentifier validProductIDs_;  // lock queue only
};
