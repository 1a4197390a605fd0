/*
 * Models the store page: a load decides at once whether the item exists, then reports through the
 * main queue, so the completion never runs inside the call. The set of missing items is shared by
 * all controllers and guarded by its own lock.
 */
#include "platform/services/StoreProductViewController.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/runtime/ClassRegistry.h"

#include <mutex>

namespace platform {

namespace {
ClassRegistration storeProductViewControllerRegistration{
    {kStoreProductViewControllerClassName, "UIViewController",
     [] { return std::static_pointer_cast<Object>(StoreProductViewController::create()); },
     {},
     {}}};
std::mutex missingLock;
std::set<std::int64_t> missingItems;
} // namespace

void StoreProductViewController::setMissingItemIdentifiers(std::set<std::int64_t> identifiers) {
    std::lock_guard lock(missingLock);
    missingItems = std::move(identifiers);
}

void StoreProductViewController::loadProductWithParametersCompletion(
    const Dictionary& parameters, std::function<void(bool, const std::optional<Error>&)> completion) {
    parameters_ = parameters;
    bool found = true;
    // Without an item parameter the load counts as found. With 42 in missingItems, an item whose
    // integerValue is 42 gives false and an error.
    if (const Value* item = parameters.find(kStoreProductParameterITunesItemIdentifier)) {
        std::lock_guard lock(missingLock);
        found = missingItems.count(item->integerValue()) == 0;
    }
    if (!completion) return;
    // Captures the result but not the controller, so the completion still runs after the
    // controller is gone.
    DispatchQueue::main()->async([completion = std::move(completion), found] {
        if (found) completion(true, std::nullopt);
        else completion(false, Error("SKErrorDomain", 5, {}));
    });
}

void StoreProductViewController::finish() {
    if (auto d = delegate()) d->productViewControllerDidFinish(std::static_pointer_cast<StoreProductViewController>(self()));
}

} // namespace platform
