#include "platform/services/StoreProductViewController.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/runtime/ClassRegistry.h"

namespace platform {

namespace {
ClassRegistration registration{
    {kStoreProductViewControllerClassName, "UIViewController",
     [] { return std::static_pointer_cast<Object>(StoreProductViewController::create()); },
     {},
     {}}};
} // namespace

void StoreProductViewController::loadProductWithParametersCompletion(
    const Dictionary& parameters, std::function<void(bool, const std::optional<Error>&)> completion) {
    parameters_ = parameters;
    if (completion) DispatchQueue::main()->async([completion = std::move(completion)] { completion(true, std::nullopt); });
}

void StoreProductViewController::finish() {
    if (auto d = delegate()) d->productViewControllerDidFinish(std::static_pointer_cast<StoreProductViewController>(self()));
}

} // namespace platform
