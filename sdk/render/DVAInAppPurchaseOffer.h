#pragma once
// DVAInAppPurchaseOffer: an ad page's offer of a product the app sells, as
// the opener takes it from the page's "in_app_purchase" action: the product,
// the quantity (1 to 10), the templates of the URLs that report the outcome
// and the full-screen ad controller the offer came from (or null). The opener
// hands it to its slot (DVAAdViewSlot::didReceiveInAppPurchaseOffer), which
// makes the DVAInAppPurchase for whoever completes purchases.
//
// Threads: a value; made and handed on on the main thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DVAViewController;

struct DVAInAppPurchaseOffer {
    // 1 to 10 inclusive.
    static bool quantityIsValid(std::int64_t quantity) { return quantity >= 1 && quantity <= 10; }

    std::string productID;
    std::int64_t quantity = 1;
    std::vector<std::string> reportingURLStringFormats;
    std::shared_ptr<DVAViewController> adViewController;
};
