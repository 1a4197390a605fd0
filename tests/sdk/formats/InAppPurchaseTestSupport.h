#pragma once
// Shared pieces of the in-app purchase tests: the store models reset and
// stocked, the reference server named as the deployment's ad server, a
// publisher delegate of the default flow that records what it is paid for,
// a full-screen controller that records being closed, and main-queue drains.
#include "../net/PingTestSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/services/PaymentQueue.h"
#include "platform/services/Product.h"
#include "platform/services/ProductsRequest.h"
#include "platform/ui/AlertView.h"
#include "sdk/render/DVADefaultInAppPurchase.h"
#include "sdk/render/DVADefaultInAppPurchaseFlow.h"
#include "sdk/render/DVAInAppPurchase.h"
#include "sdk/render/DVAInAppPurchaseProductCache.h"
#include "sdk/render/DVAViewController.h"

#include <optional>
#include <string>
#include <vector>

namespace iaptest {

using pingtest::drainMain;

// The catalogue of the tests' store: "gems" at 0.99 US dollars, "gold" at 1234.5 euros.
// The SDK's process-wide knowledge of the store goes with the old one: the
// products it confirmed and the offers that wait for its transactions.
inline void stockStore() {
    platform::ProductsRequest::resetModel();
    platform::PaymentQueue::defaultQueue()->resetModel();
    DVAInAppPurchaseProductCache::sharedInstance()->removeAllProductsForTesting();
    DVADefaultInAppPurchaseFlow::sharedInstance()->removeAllActiveInAppPurchasesForTesting();
    platform::PaymentQueue::setCanMakePayments(true);
    platform::ProductsRequest::setCatalog(
        {platform::Product::create("gems", platform::Decimal::fromString("0.99"), platform::Locale::create("en_US")),
         platform::Product::create("gold", platform::Decimal::fromString("1234.5"), platform::Locale::create("de_DE"))});
}

// The default flow's publisher delegate: records every paid purchase and,
// unless told to hold them, delivers and finishes it at once.
struct Publisher : platform::Object, DVADefaultInAppPurchaseDelegate {
    void userDidPayForPurchase(const std::shared_ptr<DVADefaultInAppPurchase>& purchase) override {
        onMainThread = onMainThread && platform::RunLoop::isMainThread();
        paid.push_back(purchase);
        if (finishAtOnce) purchase->finishTransaction();
    }
    std::optional<bool> shouldStartPurchaseForProductIDQuantity(const std::string& productID,
                                                                std::int64_t quantity) override {
        asked.emplace_back(productID + "x" + std::to_string(quantity));
        return startAnswer;
    }
    std::vector<std::shared_ptr<DVADefaultInAppPurchase>> paid;
    std::vector<std::string> asked;
    std::optional<bool> startAnswer;
    bool finishAtOnce = true;
    bool onMainThread = true;
};

// A full-screen ad that records being told to give the screen back.
struct Screen : DVAViewController {
    void relinquishScreenWithCompletion(std::function<void()>) override {
        onMainThread = onMainThread && platform::RunLoop::isMainThread();
        ++relinquished;
    }
    int relinquished = 0;
    bool onMainThread = true;
};

inline std::vector<platform::AlertViewPtr> alerts() { return platform::AlertView::visibleAlertViews(); }

inline void dismissAlerts() {
    for (const auto& alert : alerts()) alert->dismissWithClickedButtonIndexAnimated(0, false);
}

} // namespace iaptest
