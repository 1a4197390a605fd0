/*
 * Closes a finished store page, either through the overlay proxy registered for it or through the
 * controller that presents it.
 */
#include "sdk/render/DVASKStoreProductViewControllerDelegate.h"

#include "sdk/render/DVAOverlayProxy.h"

std::shared_ptr<DVASKStoreProductViewControllerDelegate> DVASKStoreProductViewControllerDelegate::sharedInstance() {
    // Never destroyed: queues may still reach it while the process exits.
    static const auto* const instance =
        new std::shared_ptr<DVASKStoreProductViewControllerDelegate>(new DVASKStoreProductViewControllerDelegate());
    return *instance;
}

void DVASKStoreProductViewControllerDelegate::productViewControllerDidFinish(
    const std::shared_ptr<platform::StoreProductViewController>& page) {
    if (auto proxy = DVAOverlayProxy::overlayProxyForViewController(page)) {
        // The proxy does the whole closing, so the direct dismissal below must not run as well.
        proxy->relinquishScreenWithCompletion(nullptr);
        return;
    }
    auto presenting = page ? page->presentingViewController() : nullptr;
    // Reached with null for a null page or one that nothing presents any more.
    if (!presenting) return;
    presenting->dismissViewControllerAnimatedCompletion(true);
    presenting->becomeFirstResponder();
}
