#pragma once
// DVAInAppPurchase: an ad's offer of a product the app sells, handed to the
// publisher's in-app purchase delegate when the user takes the offer: the
// product, the quantity (1 to 10) and the templates of the URLs that report
// the outcome. DVAInAppPurchaseDelegate is the publisher's side.
// Main thread.
#include "platform/runtime/Object.h"
#include "platform/ui/ViewController.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DVAInAppPurchase : public platform::Object {
public:
    // The controller is the full-screen ad the offer came from, or null.
    static std::shared_ptr<DVAInAppPurchase> createWithViewController(const platform::ViewControllerPtr& controller) {
        auto purchase = std::make_shared<DVAInAppPurchase>();
        purchase->viewController_ = controller;
        return purchase;
    }
    // 1 to 10 inclusive.
    static bool quantityIsValid(std::int64_t quantity) { return quantity >= 1 && quantity <= 10; }

    platform::ViewControllerPtr viewController() const { return viewController_.lock(); }
    const std::string& productID() const { return productID_; }
    void setProductID(std::string productID) { productID_ = std::move(productID); }
    std::int64_t quantity() const { return quantity_; }
    void setQuantity(std::int64_t quantity) { quantity_ = quantity; }
    const std::vector<std::string>& reportingURLStringFormats() const { return reportingURLStringFormats_; }
    void setReportingURLStringFormats(std::vector<std::string> formats) { reportingURLStringFormats_ = std::move(formats); }

    std::string className() const override { return "DVAInAppPurchase"; }

private:
    std::weak_ptr<platform::ViewController> viewController_;
    std::string productID_;
    std::int64_t quantity_ = 0;
    std::vector<std::string> reportingURLStringFormats_;
};

class DVAInAppPurchaseDelegate {
public:
    virtual ~DVAInAppPurchaseDelegate() = default;
    virtual void didReceiveInAppPurchase(const std::shared_ptr<DVAInAppPurchase>& purchase) = 0;
};
