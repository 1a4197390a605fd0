#pragma once
// DVAInAppPurchase: an ad's offer of a product the app sells, handed to
// whoever completes purchases (the publisher's DVAInAppPurchaseDelegate or
// the default purchase flow) when the user takes the offer: the product, the
// quantity (1 to 10) and the templates of the URLs that report the outcome.
// Reporting an outcome stores it, closes the ad's full-screen view on
// success and pings every report URL with the outcome filled in.
//
// Threads: made and handed on on the main thread. reportPurchaseStatus may
// be called on any thread: the status is stored at once, the screen closes
// and the pings leave on the main thread (at once when called there).
#include "platform/runtime/Object.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DVAViewController;

enum class DVAInAppPurchaseStatus : std::int32_t {
    Error = 0,           // the purchase failed or was refused
    Successful = 1,      // the purchase succeeded and was delivered
    Cancel = 2,          // the user cancelled the payment
    InvalidProduct = 3,  // the product is unknown to the store or could not be looked up
};

class DVAInAppPurchase : public platform::Object {
public:
    // The controller is the full-screen ad the offer came from, or null; it is
    // held weakly. Quantity 1, status Error.
    static std::shared_ptr<DVAInAppPurchase> createWithViewController(
        const std::shared_ptr<DVAViewController>& controller);
    // 1 to 10 inclusive.
    static bool quantityIsValid(std::int64_t quantity) { return quantity >= 1 && quantity <= 10; }
    // "error", "success", "cancel" or "invalid product"; "error" for any other value.
    static std::string stringForStatus(DVAInAppPurchaseStatus status);

    std::string className() const override { return "DVAInAppPurchase"; }
    std::string description() const override;

    std::shared_ptr<DVAViewController> adViewController() const { return adViewController_.lock(); }
    const std::string& productID() const { return productID_; }
    void setProductID(std::string productID) { productID_ = std::move(productID); }
    std::int32_t quantity() const { return quantity_; }
    // A quantity quantityIsValid refuses is stored as 0.
    void setQuantity(std::int64_t quantity) {
        quantity_ = quantityIsValid(quantity) ? static_cast<std::int32_t>(quantity) : 0;
    }
    const std::vector<std::string>& reportingURLStringFormats() const { return reportingURLStringFormats_; }
    void setReportingURLStringFormats(std::vector<std::string> formats) { reportingURLStringFormats_ = std::move(formats); }
    DVAInAppPurchaseStatus purchaseStatus() const { return purchaseStatus_; }
    void setPurchaseStatus(DVAInAppPurchaseStatus status) { purchaseStatus_ = status; }

    // Reports the outcome: on success the ad's full-screen view is told to
    // give the screen back; the status is stored; every report template is
    // expanded and pinged. Each call reports again.
    void reportPurchaseStatus(DVAInAppPurchaseStatus status);
    // One report URL: the template with @sku@, @quantity@, @status@,
    // @sessionid@, @appid@, @appversion@, @osversion@, @sdkversion@ and
    // @timestamp@ replaced by their values, each escaped as a URL parameter;
    // placeholders without a value are removed and "@@" becomes "@".
    std::optional<std::string> expandedURLStringForURLStringFormat(const std::string& format) const;
    // Hands the strings that make URLs to the click trackers; main thread.
    static void pingReportingURLStrings(const std::vector<std::string>& URLStrings);

private:
    DVAInAppPurchase() = default;

    std::weak_ptr<DVAViewController> adViewController_;
    std::string productID_;
    std::int32_t quantity_ = 1;
    std::vector<std::string> reportingURLStringFormats_;
    std::atomic<DVAInAppPurchaseStatus> purchaseStatus_{DVAInAppPurchaseStatus::Error};
};

// The publisher's side: the object that buys the product its own way and
// then calls reportPurchaseStatus on the purchase. Main thread.
class DVAInAppPurchaseDelegate {
public:
    virtual ~DVAInAppPurchaseDelegate() = default;
    virtual void didReceiveInAppPurchase(const std::shared_ptr<DVAInAppPurchase>& purchase) = 0;
};
